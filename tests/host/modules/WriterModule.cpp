// A test module whose lobby entry stores values in the shared ShellInfo and
// in a process-wide holder; its other entries fail in the ways a module can.
#include <iterator>
#include <stdexcept>

#include "framework/gfx/Screen.h"
#include "host/ModuleEntry.h"
#include "host/ShellInfo.h"
#include "host/ShellInfo2.h"

namespace {

class WriterScreen : public fw::Screen {};

std::shared_ptr<fw::Screen> newLobby(ShellInfo& shellInfo) {
    shellInfo.authenticationToken = "token-from-writer";
    shellInfo.creditBalance = 125.5;
    shellInfo.screenObj = std::make_shared<WriterScreen>();
    ShellInfo2::gameName = "fish-hunter";
    return std::make_shared<WriterScreen>();
}

std::shared_ptr<fw::Screen> refuse(ShellInfo&) { throw std::runtime_error("the entry refused to start"); }

std::shared_ptr<fw::Screen> giveNothing(ShellInfo&) { return nullptr; }

const ModuleEntry kEntries[] = {
    {"com.game.corvina.LobbyScreen", &newLobby},
    {"test.Throws", &refuse},
    {"test.Null", &giveNothing},
    {"test.NoConstructor", nullptr},
};
const ModuleInfo kModule{MODULE_ABI_VERSION, kEntries, std::size(kEntries)};

}  // namespace

extern "C" const ModuleInfo* krshell_module_info() { return &kModule; }
