// A test module that tells when it has been opened: its static constructor,
// which runs when the launcher opens the file (dlopen) and before any entry
// is called, sets the environment variable KRTEST_PROBE_OPENED to the name
// of the build it was made in (KRTEST_PROBE_BUILD). tests/host/CMakeLists.txt
// builds it for this launcher build and for others.
#include <cstdlib>
#include <iterator>
#include <memory>

#include "framework/gfx/Screen.h"
#include "host/ModuleEntry.h"
#include "host/ShellInfo.h"

namespace {

struct MarkOpened {
    MarkOpened() { ::setenv("KRTEST_PROBE_OPENED", KRTEST_PROBE_BUILD, 1); }
};
const MarkOpened kMarkOpened;

class ProbeScreen : public fw::Screen {};

std::shared_ptr<fw::Screen> newProbe(ShellInfo&) {
    return std::make_shared<ProbeScreen>();
}

const ModuleEntry kEntries[] = {{"test.Probe", &newProbe}};
const ModuleInfo kModule{MODULE_ABI_VERSION, kEntries, std::size(kEntries)};

}  // namespace

extern "C" const ModuleInfo* krshell_module_info() {
    return &kModule;
}
