// A test module whose entry reads what an earlier module stored and leaves
// its reading in ShellInfo::persistenceToken:
// "<authenticationToken>|<creditBalance>|<ShellInfo2::gameName>|<host's device id>".
#include <iterator>
#include <string>

#include "framework/gfx/Screen.h"
#include "host/ModuleEntry.h"
#include "host/ShellInfo.h"
#include "host/ShellInfo2.h"
#include "util/BasePlatformResolver.h"

namespace {

class ReaderScreen : public fw::Screen {};

std::shared_ptr<fw::Screen> newReader(ShellInfo& shellInfo) {
    shellInfo.persistenceToken = shellInfo.authenticationToken.value_or("(none)") + "|" +
                                 std::to_string(static_cast<int>(shellInfo.creditBalance)) + "|" +
                                 ShellInfo2::gameName + "|" +
                                 BasePlatformResolver::getHWID(shellInfo);
    return std::make_shared<ReaderScreen>();
}

const ModuleEntry kEntries[] = {{"test.Reader", &newReader}};
const ModuleInfo kModule{MODULE_ABI_VERSION, kEntries, std::size(kEntries)};

}  // namespace

extern "C" const ModuleInfo* krshell_module_info() { return &kModule; }
