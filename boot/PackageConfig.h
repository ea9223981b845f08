// A package description: where its files are downloaded from and which files
// it holds. A record type of the shell file list family; the launcher itself
// neither reads nor writes it.
#pragma once

#include <string>
#include <vector>

#include "filelist/PackageFiles.h"
#include "framework/core/Record.h"

struct PackageConfig {
    std::string downloadURL;
    std::vector<PackageFiles> files;
    KR_RECORD(PackageConfig, downloadURL, files)
};
