// The module's entry table: the one C function the launcher looks up after
// opening the module file, and the entry that makes the lobby's screen.
#include <iterator>
#include <memory>

#include "LobbyScreen.h"
#include "host/ModuleEntry.h"

namespace {

std::shared_ptr<fw::Screen> newLobby(ShellInfo& shellInfo) {
    return std::make_shared<LobbyScreen>(shellInfo);
}

const ModuleEntry kEntries[] = {{"com.game.corvina.LobbyScreen", &newLobby}};
const ModuleInfo kModule{MODULE_ABI_VERSION, kEntries, std::size(kEntries)};

}  // namespace

extern "C" const ModuleInfo* krshell_module_info() { return &kModule; }
