// The desktop asset record, the content of "assetDir.json": "mode", "path"
// and "version", in that order.
#pragma once

#include <optional>
#include <string>

#include "framework/core/Record.h"

struct AssetConfig {
    std::optional<std::string> mode;
    std::optional<std::string> path;
    std::optional<std::string> version;
    KR_RECORD(AssetConfig, mode, path, version)
};
