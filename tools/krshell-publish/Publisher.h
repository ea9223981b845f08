// Writes the server's shell file list for a folder of module files.
//
// Every regular file below the folder, except those under "configs/", is
// listed with its name relative to the folder ("/" between folders, each
// space written "%20") and its MD5 as 32 lowercase hexadecimal digits, in
// name order, under the given date. The list is written to
// "configs/shell_file.json" in the folder, replacing any earlier one
// atomically, so that a server never hands out half a list.
//
// Names that the launcher could not store safely or fetch unchanged are
// refused and nothing is written: symbolic links that lead outside the
// folder or to folders, dangling links, other special files, names with a
// backslash, a NUL, a control character, "%", "?" or "#".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/core/Result.h"

struct PublishedList {
    std::filesystem::path listFile;
    std::size_t fileCount = 0;
    std::uint64_t byteCount = 0;
};

// Parses a date: a decimal integer, optionally negative, and nothing else.
fw::Result<std::int64_t> parsePublishDate(const std::string& text);

// Lists `folder` and writes its shell file list. The error names every
// refused file, one per line.
fw::Result<PublishedList> publishFolder(const std::filesystem::path& folder, std::int64_t date);
