// Loads modules (see ModuleEntry.h) for the two forms of loadGame: the iOS
// host application's and the desktop root game object's.
//
// load() checks the module file's build stamp (ModuleBuildCheck), opens the
// file, finds the entry by name and constructs it with `shellInfo`. Any
// failure (no such file, not a module, a module built for another launcher
// build, of another ABI version, no entry of that name, an entry without a
// construct function, a construct function that throws or returns null) is
// logged at error level with the tag "loadGame" and gives none. A module
// refused for its build stamp has not been opened: none of its code has
// run. With Trace::Stages it also writes the desktop's stage lines:
// "Loading file" ("Starting: <path> <entry>"), "pathtoJar", "Class",
// "Constructor", "New Instance" and "Loading file" ("Ending", also after a
// failure).
//
// tryLoad() takes the same steps and writes the same stage lines, but
// returns the failure, with the reason that load() logs, instead of logging
// it: for callers that show their own message and log the reason.
//
// A file that has been opened as a module stays loaded until the process
// ends. Render thread only.
#pragma once

#include <memory>
#include <string>

#include "framework/core/Result.h"
#include "host/ShellInfo.h"

class ModuleLoader {
  public:
    enum class Trace { Quiet, Stages };

    ModuleLoader() = delete;

    static std::shared_ptr<fw::Screen> load(const std::string& path, const std::string& entryName,
                                            ShellInfo& shellInfo, Trace trace);
    static fw::Result<std::shared_ptr<fw::Screen>> tryLoad(const std::string& path,
                                                           const std::string& entryName,
                                                           ShellInfo& shellInfo, Trace trace);
};
