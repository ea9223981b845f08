// The contract between the launcher and a module (a plug-in that the
// launcher downloads and loads at run time).
//
// A module is a shared object, whatever its file name ("classes/lobby.jar"),
// linked against the launcher's library libkrshell.so, so that its
// references to the launcher's shared types (ShellInfo, the host services,
// the framework) resolve to the launcher's own. It exports one C function,
// krshell_module_info(), that returns a table of named entries. An entry
// name is any text; the lobby's is "com.game.corvina.LobbyScreen". An entry
// constructs the module's screen from the shared ShellInfo:
//
//   #include "host/ModuleEntry.h"
//
//   namespace {
//   std::shared_ptr<fw::Screen> newLobby(ShellInfo& shellInfo) {
//       return std::make_shared<LobbyScreen>(shellInfo);
//   }
//   const ModuleEntry kEntries[] = {{"com.game.corvina.LobbyScreen", &newLobby}};
//   const ModuleInfo kModule{MODULE_ABI_VERSION, kEntries, std::size(kEntries)};
//   }  // namespace
//
//   extern "C" const ModuleInfo* krshell_module_info() { return &kModule; }
//
// A module runs only in the launcher build it was built for: the same
// launcher version and the same SDK identity (a digest of the SDK's public
// headers, this one with MODULE_ABI_VERSION among them). Including this
// header stamps the module with both (host/ModuleStamp.h); nothing else is
// asked of the module's build. Before the launcher opens a module file it
// reads the stamp from the file, and it refuses a module that has none, a
// damaged one or another build's, naming the file, the build the module was
// made for and its own, before any of the module's code has run. A module is
// therefore rebuilt against the SDK of each launcher build that is to load
// it; debug and release builds of one launcher source are the same build.
//
// Then the launcher opens the file (dlopen, which runs the module's static
// constructors), checks the table's ABI version, finds the entry by name and
// calls its construct function on the render thread. A construct function
// may throw or return null to fail; the launcher catches and reports it. A
// module stays loaded until the process ends, so screens and values it
// creates may outlive the call.
//
// The table must stay valid while the module is loaded (static storage).
#pragma once

#include <cstddef>
#include <memory>

#include "host/ModuleStamp.h"

namespace fw {
class Screen;
}
struct ShellInfo;

// Raised when the layout of ModuleEntry or ModuleInfo changes.
inline constexpr int MODULE_ABI_VERSION = 1;
inline constexpr const char* MODULE_INFO_SYMBOL = "krshell_module_info";

struct ModuleEntry {
    const char* name;
    // Constructs the entry's screen; null or an exception for a failure.
    std::shared_ptr<fw::Screen> (*construct)(ShellInfo& shellInfo);
};

struct ModuleInfo {
    int abiVersion;  // MODULE_ABI_VERSION of the launcher the module was built for
    const ModuleEntry* entries;
    std::size_t entryCount;
};

// Exported by every module (defined by the module, never by the launcher).
extern "C" const ModuleInfo* krshell_module_info();
