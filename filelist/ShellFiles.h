// Shell file lists: reading a list file, the download plan (which server
// entries the device does not hold yet), the MD5 digest of module files, and
// the names a list may carry.
//
// A shell file list is one JSON object: "files", an array of objects with
// "fileName" (a path relative to the shell directory in URL form, "/" between
// folders, a space written "%20") and "checksum" (the file's MD5 as 32
// hexadecimal digits, or null), and, in the server's lists, a "date".
//
// A list comes from the network, so before a name is joined to the shell
// directory it must pass resolveInside(): a name is a path below the shell
// directory and nothing else.
//
// Threads: every function is safe to call from any thread; none keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "filelist/PackageFiles.h"
#include "framework/core/Crypto.h"
#include "framework/core/Result.h"

// A list file as the plan reads it: its entries and its own "date".
struct ShellList {
    std::vector<PackageFiles> files;
    // The "date" member as JSON text (an object or array there is given
    // empty: it is no date either way); none when the list has no "date".
    std::optional<std::string> date;
};

// What a list file says of its date alone.
struct ShellListDate {
    // False when the list's top level is not a JSON object.
    bool isObject = true;
    std::optional<std::string> date;
};

// Reads list files one after the other, keeping its buffers for the next:
// reading the stored and the server's list with one reader touches fresh
// memory only once. Not for use by two threads at once.
class ShellListReader {
  public:
    ShellListReader();
    ~ShellListReader();
    ShellListReader(const ShellListReader&) = delete;
    ShellListReader& operator=(const ShellListReader&) = delete;

    // As ShellFiles::readList().
    fw::Result<ShellList> read(const std::string& path, std::int64_t maxBytes = -1);

  private:
    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
};

class ShellFiles {
  public:
    ShellFiles() = delete;

    static constexpr std::size_t DIGEST_BUFFER_SIZE = 2048;

    // The "files" of the list file at `path`, in array order. A checksum that
    // is JSON null is none. Fails when the file cannot be read, is not JSON,
    // has no "files" array, or an element lacks "fileName" or "checksum" (or
    // holds a value of another type), or when it is longer than `maxBytes`
    // (when that is not negative). The whole file is read and parsed by
    // simdjson (about ten times as fast as a JSON tree or event reader);
    // the peak memory is about three times the list's size.
    static fw::Result<std::vector<PackageFiles>> getFilesListAL(const std::string& path,
                                                                std::int64_t maxBytes = -1);
    // The same, with the list's "date", in one reading.
    static fw::Result<ShellList> readList(const std::string& path, std::int64_t maxBytes = -1);
    // The "date" of the list file at `path`; fails only when the file cannot
    // be read or is not JSON.
    static fw::Result<ShellListDate> readDate(const std::string& path);

    // The download plan: the server entries (`remote`, in their order) that
    // no stored entry (`local`) matches in both name and checksum, compared
    // exactly (letter case counts); a stored entry without checksum never
    // matches. None when nothing is to be downloaded. For every stored entry
    // of the same name met while looking for a match, one line
    // "Local file store name : NAME Checksum : CHECKSUM" is printed to `out`
    // (stored entries in their order, up to the first match). Time grows
    // linearly with the sizes of the two lists.
    static std::optional<std::vector<PackageFiles>> generateDownloadListAL(
        const std::vector<PackageFiles>& local, const std::vector<PackageFiles>& remote,
        std::ostream& out);
    static std::optional<std::vector<PackageFiles>> generateDownloadListAL(
        const std::vector<PackageFiles>& local, const std::vector<PackageFiles>& remote);

    // The same plan over JSON arrays of file objects (the plan holds copies
    // of the server's objects); prints nothing. An element whose "fileName"
    // or "checksum" is not text matches nothing; a `local` that is not an
    // array matches nothing, a `remote` that is not an array plans nothing.
    static std::optional<nlohmann::ordered_json> generateDownloadList(
        const nlohmann::ordered_json& local, const nlohmann::ordered_json& remote);

    // Resets `digest`, feeds it `input` to its end in pieces of at most
    // `bufferSize` bytes and returns the digest as lowercase hexadecimal, two
    // digits per byte. Fails on a read error of the stream or the digest.
    static fw::Result<std::string> getDigest(std::istream& input, MessageDigest& digest,
                                             std::size_t bufferSize);

    // The MD5 of the file at `path` as 32 lowercase hexadecimal digits, read
    // in 2048-byte pieces. Fails when the file cannot be opened or read.
    static fw::Result<std::string> encrypt(const std::string& path);

    // Prints, recursively and in the order the folders list their entries,
    // "directory:" + canonical path for each folder (before its contents) and
    // "     file:" + canonical path + " checksum : " + MD5 for each file. An
    // I/O error is printed and ends the listing. Folders reached through a
    // symbolic link are printed but not entered.
    static void displayDirectoryContents(const std::string& dir, std::ostream& out);
    static void displayDirectoryContents(const std::string& dir);

    // The name under which a listed file is stored: `name` with every "%20"
    // replaced by a space.
    static std::string storedName(const std::string& name);

    // True when `name` is a relative path that cannot climb out of its
    // folder: not empty, not absolute, no ".." segment, no backslash, no NUL.
    static bool isSafeRelativeName(const std::string& name);

    // commonDir + name, when the name is safe and the path it names, with
    // every symbolic link that exists on the way resolved, stays inside
    // commonDir. Fails otherwise, with the reason.
    static fw::Result<std::string> resolveInside(const std::string& commonDir,
                                                 const std::string& name);
};

// resolveInside() for many names under one folder: the folder is resolved
// once and so is each distinct parent folder of the names, so that a plan
// of thousands of files in a few folders costs a few system calls per file
// instead of a dozen. What lies on the disk is taken as it is when a folder
// is first met.
class InsideResolver {
  public:
    explicit InsideResolver(std::string commonDir);

    // As ShellFiles::resolveInside(commonDir, name).
    fw::Result<std::string> resolve(const std::string& name);

  private:
    std::string commonDir_;
    std::optional<fw::Result<std::filesystem::path>> root_;
    std::unordered_map<std::string, std::filesystem::path> parents_;
};
