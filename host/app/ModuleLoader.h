// Loads modules (see ModuleEntry.h) for the two forms of loadGame: the iOS
// host application's and the desktop root game object's.
//
// load() opens the module file, finds the entry by name and constructs it
// with `shellInfo`. Any failure (no such file, not a module, a module built
// for another ABI version, no entry of that name, an entry without a
// construct function, a construct function that throws or returns null) is
// logged at error level with the tag "loadGame" and gives none. With
// Trace::Stages it also writes the desktop's stage lines: "Loading file"
// ("Starting: <path> <entry>"), "pathtoJar", "Class", "Constructor",
// "New Instance" and "Loading file" ("Ending", also after a failure).
//
// A file that has been opened as a module stays loaded until the process
// ends. Render thread only.
#pragma once

#include <memory>
#include <string>

#include "host/ShellInfo.h"

class ModuleLoader {
  public:
    enum class Trace { Quiet, Stages };

    ModuleLoader() = delete;

    static std::shared_ptr<fw::Screen> load(const std::string& path, const std::string& entryName,
                                            ShellInfo& shellInfo, Trace trace);
};
