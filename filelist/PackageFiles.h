// One entry of a shell file list: a module file's path relative to the shell
// directory, in URL form (a space written "%20"), and its MD5 as 32
// hexadecimal digits (none when the list holds null, which never matches).
#pragma once

#include <optional>
#include <string>

#include "framework/core/Record.h"

struct PackageFiles {
    std::string fileName;
    std::optional<std::string> checksum;
    KR_RECORD(PackageFiles, fileName, checksum)
};
