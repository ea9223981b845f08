// Whether a module file was built for this launcher build, decided from the
// file's build stamps (host/ModuleStamp.h) without loading it: none of the
// module's code runs.
//
// Threads: any; it only reads the file.
#pragma once

#include <string>

#include "framework/core/Result.h"

class ModuleBuildCheck {
  public:
    ModuleBuildCheck() = delete;

    // Ok when the file at `path` is a shared object that carries build
    // stamps and each has this launcher's version and SDK identity. Else a
    // failure (Invalid; NotFound or Io when the file cannot be read) whose
    // message names the file, what the module was built for and what this
    // launcher is, such as
    //   "<path>: module built for launcher 2.4.5 (SDK 0c6a1f9e2b7d); this launcher is ..."
    //   "<path>: module without a build stamp: built for an unknown launcher; this launcher is ..."
    //   "<path>: not a module: not an ELF file"
    static fw::Status check(const std::string& path);

    // This launcher build as the refusals name it: "2.4.6 (SDK 7e498cc3f07f)".
    static std::string thisLauncher();
};
