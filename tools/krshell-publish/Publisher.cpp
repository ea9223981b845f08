/*
 * Publishes a folder as a release. publishFolder walks the folder, skipping its top-level configs
 * folder, and refuses names or links that the launcher could not fetch. It then writes
 * configs/shell_file.json with each file's URL-form name and checksum, optionally a signed
 * envelope beside it, and optionally patches made from earlier releases together with their index.
 * The writes follow a fixed order: patch files, the list, the envelope, the patch index, then
 * removal of the patch files that the index does not name. Every file goes through
 * writeAtomically, and a failure returns at once, leaving the earlier writes in place.
 */
#include "tools/krshell-publish/Publisher.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "filelist/Patches.h"
#include "filelist/ReleaseEnvelope.h"
#include "filelist/ShellFiles.h"
#include "framework/core/Crypto.h"
#include "framework/core/Files.h"
#include "framework/core/Text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* CONFIGS_DIR = "configs";
constexpr const char* LIST_FILE = "configs/shell_file.json";

struct Listed {
    std::string name;  // URL form
    fs::path file;
};

// The name as the list writes it, or a reason to refuse it.
fw::Result<std::string> urlName(const std::string& relative) {
    for (unsigned char c : relative) {
        // Control characters and 0x7F are refused before ShellFiles sees the name.
        if (c < 0x20 || c == 0x7F) return fw::Result<std::string>::failure("a control character");
        // In a URL these would start an escape, a query or a fragment, so they are refused rather
        // than encoded.
        if (c == '%' || c == '?' || c == '#') {
            return fw::Result<std::string>::failure(std::string("'") + static_cast<char>(c) +
                                                    "' cannot travel in a URL unchanged");
        }
    }
    if (!ShellFiles::isSafeRelativeName(relative)) {
        return fw::Result<std::string>::failure("not a plain relative name");
    }
    std::string name;
    for (char c : relative) {
        // Only spaces are encoded: "a b/c d.jar" becomes "a%20b/c%20d.jar", which storedName turns
        // back by making every "%20" a space.
        if (c == ' ') {
            name += "%20";
        } else {
            name += c;
        }
    }
    return name;
}

bool isInside(const fs::path& root, const fs::path& target) {
    fs::path relative = target.lexically_relative(root);
    // Root "/r" and target "/r/a/b" give "a/b", which is inside. "/r" itself gives "." and "/x"
    // gives "../x", both outside. The relative path is empty when the two paths cannot be related
    // at all.
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// The versions of a file in earlier releases, by the name they list it
// under: each MD5 once, from the first release that lists it.
struct OldVersion {
    std::string md5;  // lowercase
    fs::path file;
};
using OldVersions = std::map<std::string, std::vector<OldVersion>>;

std::string lowercase(std::string text) {
    for (char& c : text) {
        // Only A–F are changed, because isMd5Hex has already limited the text to hex digits.
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool isMd5Hex(const std::string& text) {
    // Accepted when fromHex decodes the text to exactly 16 bytes, that is, 32 hex digits.
    auto bytes = fw::fromHex(text);
    return bytes && bytes->size() == 16;
}

fw::Result<OldVersions> readOldReleases(const std::vector<fs::path>& folders) {
    OldVersions versions;
    for (const fs::path& folder : folders) {
        const fs::path listFile = folder / LIST_FILE;
        // An earlier list that cannot be read fails the whole publish, with that list file named
        // in the message.
        auto list = ShellFiles::getFilesListAL(listFile.string());
        if (!list) {
            return fw::Result<OldVersions>::failure(list.kind(),
                                                    listFile.string() + ": " + list.error());
        }
        for (const PackageFiles& entry : *list) {
            // Entries with no checksum, or a malformed one, are skipped.
            if (!entry.checksum || !isMd5Hex(*entry.checksum)) continue;
            // A name of an earlier list that leads out of its folder names
            // nothing to patch from.
            auto file =
                ShellFiles::resolveInside(folder.string(), ShellFiles::storedName(entry.fileName));
            if (!file) continue;
            // Keyed by the list's URL-form name, which is the form urlName gives the new files, so
            // makePatches looks entries up by listed[i].name.
            std::vector<OldVersion>& known = versions[entry.fileName];
            const std::string md5 = lowercase(*entry.checksum);
            // Folders are read in the given order, so for a repeated MD5 the file from the first
            // folder is kept.
            if (std::none_of(known.begin(), known.end(),
                             [&](const OldVersion& v) { return v.md5 == md5; })) {
                known.push_back({md5, *file});
            }
        }
    }
    return versions;
}

// Makes, keeps and writes the patches of the listed files from their
// earlier versions; the index names the kept ones.
fw::Status makePatches(const fs::path& root, const std::vector<Listed>& listed,
                       const std::vector<std::string>& checksums, const OldVersions& old,
                       const PatchSources& sources, PatchIndex& index, PublishedList& result) {
    std::error_code error;
    // The patch folder is created even when no patch results; removeStalePatches deletes it again
    // if it stays empty.
    fs::create_directories(root / PatchIndex::PATCH_DIR, error);
    if (error) {
        return fw::Status::failure(
            fw::ioErrorKind(error.value()),
            (root / PatchIndex::PATCH_DIR).string() + ": " + error.message());
    }
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto versions = old.find(listed[i].name);
        if (versions == old.end()) continue;
        const std::uint64_t size = fs::file_size(listed[i].file, error);
        if (error) {
            return fw::Status::failure(fw::ioErrorKind(error.value()),
                                       listed[i].file.string() + ": " + error.message());
        }
        for (const OldVersion& version : versions->second) {
            // An old version identical to the new file needs no patch.
            if (version.md5 == checksums[i]) continue;
            auto actual = ShellFiles::encrypt(version.file.string());
            // The old file is hashed again because its list's checksum may not match its content;
            // a mismatch, or a failed read, is only counted.
            if (!actual || *actual != version.md5) {
                ++result.oldFilesUnmatched;
                continue;
            }
            // Level 0 means the level is chosen by size.
            const int level = sources.level != 0 ? sources.level : defaultPatchLevel(size);
            KR_TRY_ASSIGN(const std::vector<std::uint8_t> patch,
                          makePatch(version.file, listed[i].file, level));
            // A patch is kept only when it is under half the new file: for a 1000-byte file, 499
            // bytes is kept and 500 is counted as too large.
            if (patch.size() * 2 >= size) {
                ++result.patchesTooLarge;
                continue;
            }
            PatchEntry entry;
            entry.from = version.md5;
            entry.path = std::string(PatchIndex::PATCH_DIR) +
                         patchFileName(listed[i].name, version.md5, checksums[i]);
            entry.size = patch.size();
            KR_TRY_ASSIGN(entry.md5, fw::md5Hex(patch));
            KR_TRY(writeAtomically(root / entry.path, std::string(patch.begin(), patch.end())));
            KR_TRY(index.add(listed[i].name, entry));
            ++result.patchesKept;
            result.patchBytes += patch.size();
            result.patchedFileBytes += size;
        }
    }
    return fw::Status::ok();
}

// Removes the files of "configs/patches/" that `index` does not name (those
// of earlier publishes of the folder), and the folder when that leaves it
// empty. Folders in it are left alone.
fw::Status removeStalePatches(const fs::path& root, const PatchIndex& index) {
    const fs::path dir = root / PatchIndex::PATCH_DIR;
    std::set<std::string> named;
    // Collects every path the index names, in the same PATCH_DIR-prefixed form that the loop below
    // builds from each directory entry.
    for (const auto& [fileName, entries] : index.files()) {
        for (const PatchEntry& entry : entries) named.insert(entry.path);
    }
    std::error_code error;
    if (!fs::is_directory(dir, error)) return fw::Status::ok();
    std::vector<fs::path> stale;
    fs::directory_iterator it(dir, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string relative =
            std::string(PatchIndex::PATCH_DIR) + it->path().filename().string();
        // is_directory can set error; the loop then stops, and the failure is returned after the
        // removals.
        if (named.count(relative) != 0 || it->is_directory(error)) continue;
        stale.push_back(it->path());
    }
    for (const fs::path& file : stale) {
        // Once a removal fails, none of the remaining files is tried.
        if (!error) fs::remove(file, error);
    }
    if (error) {
        return fw::Status::failure(fw::ioErrorKind(error.value()),
                                   dir.string() + ": " + error.message());
    }
    // The returned status does not depend on this last step.
    if (fs::is_empty(dir, error)) fs::remove(dir, error);
    return fw::Status::ok();
}

}  // namespace

int defaultPatchLevel(std::uint64_t size) {
    // Level 19 makes the smallest patches, but its optimal parser slows
    // down steeply with the window a large file needs: a 32 MB library with
    // 200 scattered edits took 16 s at level 19 (7.4 KB) and 0.9 s at level
    // 9 (8.8 KB). Long-distance matching finds the long runs shared with
    // the old version at any level; the level mostly decides how well the
    // changed bytes themselves are packed, which matters for small files.
    constexpr std::uint64_t LARGE = 8u << 20;
    // 8u << 20 is 8 MiB: a 5 MB file gets level 19 and a 32 MB file gets level 9.
    return size < LARGE ? 19 : 9;
}

std::string patchFileName(const std::string& fileName, const std::string& fromMd5,
                          const std::string& toMd5) {
    // The file's name is there for people reading the folder; the two
    // digests make it unique.
    constexpr std::size_t MAX_READABLE = 80;
    std::string name;
    // Only the first 80 characters are used, and each one outside letters, digits, ".", "-" and
    // "_" becomes "_": "lib/a b.jar" gives "lib_a_b.jar".
    for (char c : fileName.substr(0, MAX_READABLE)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    return name + "." + fromMd5 + "-" + toMd5 + ".zst";
}

fw::Result<std::int64_t> parsePublishDate(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, value);
    // Rejects empty text, anything from_chars cannot read (a leading "+" or space, or a value out
    // of range) and trailing characters: "12x" fails, while "-5" gives -5.
    if (text.empty() || error != std::errc() || next != end) {
        return fw::Result<std::int64_t>::failure(
            fw::ErrorKind::Invalid, "the date must be a decimal integer: \"" + text + "\"");
    }
    return value;
}

fw::Status writeAtomically(const fs::path& target, const std::string& text, bool secret) {
    std::error_code error;
    fs::path partial = target;
    // The partial file sits in the target's folder, so the rename stays on one file system and
    // replaces the target in one step.
    partial += ".publishing";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        // For secret files the permissions are narrowed right after creation, before any text is
        // written.
        if (secret) fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, error);
        out << text;
        out.close();
        // A failed permissions call on a secret file also counts as a failed write, and the
        // partial file is removed.
        if (!out || error) {
            fs::remove(partial, error);
            return fw::Status::failure(fw::ErrorKind::Io, partial.string() + ": cannot write");
        }
    }
    if (!secret) {
        // Non-secret files become readable by group and others before they take the target's name.
        fs::permissions(partial,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read,
                        error);
    }
    fs::rename(partial, target, error);
    if (error) {
        // The kind is taken before remove reuses error.
        const fw::ErrorKind kind = fw::ioErrorKind(error.value());
        fs::remove(partial, error);
        return fw::Status::failure(kind, target.string() + ": cannot replace it");
    }
    return fw::Status::ok();
}

fw::Result<PublishedList> publishFolder(const fs::path& folder, std::int64_t date,
                                        const ReleaseSigning* signing,
                                        const PatchSources* patches) {
    using Failure = fw::Result<PublishedList>;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return Failure::failure(fw::ErrorKind::NotFound, folder.string() + ": not a folder");
    }
    // canonical resolves links and "..", so isInside and the relative names are measured against
    // the real path.
    const fs::path root = fs::canonical(folder, error);
    if (error) {
        return Failure::failure(fw::ioErrorKind(error.value()),
                                folder.string() + ": " + error.message());
    }

    OldVersions oldVersions;
    if (patches != nullptr) {
        // Level 0 selects the size rule; any other value must be from 1 to maxPatchLevel().
        if (patches->level != 0 && (patches->level < 1 || patches->level > maxPatchLevel())) {
            return Failure::failure(fw::ErrorKind::Invalid, "the patch level must be 1 to " +
                                                                std::to_string(maxPatchLevel()));
        }
        // Earlier releases are read before the walk, so a bad earlier list fails before anything
        // is listed.
        KR_TRY_ASSIGN(oldVersions, readOldReleases(patches->oldFolders));
    }

    std::vector<Listed> listed;
    std::vector<std::string> refused;
    auto refuse = [&](const std::string& name, const std::string& why) {
        refused.push_back(name + ": " + why);
    };

    // directory_options::none does not follow links to folders, and the symlink branch below
    // refuses such links anyway.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        // Only the top-level configs folder is skipped, together with everything in it; a configs
        // folder deeper down is published like any other.
        if (it.depth() == 0 && entry.path().filename() == CONFIGS_DIR) {
            it.disable_recursion_pending();
            continue;
        }
        fs::file_status own = entry.symlink_status(error);
        // A failed status read stops the walk, and the error check after the loop reports it.
        if (error) break;
        fs::path file = entry.path();
        if (fs::is_symlink(own)) {
            // A link is followed to its final target: the listed name stays the link's own
            // relative path, while the checksum and size come from the target.
            fs::path target = fs::canonical(entry.path(), error);
            if (error) {
                error.clear();
                refuse(relative, "a symbolic link that leads nowhere");
                continue;
            }
            if (!isInside(root, target)) {
                refuse(relative, "a symbolic link that leads outside the folder");
                continue;
            }
            if (fs::is_directory(target)) {
                refuse(relative, "a symbolic link to a folder");
                continue;
            }
            file = target;
        } else if (fs::is_directory(own)) {
            continue;
        }
        // Anything that is not a regular file, such as a socket or a device, is refused.
        if (!fs::is_regular_file(file, error)) {
            error.clear();
            refuse(relative, "not a regular file");
            continue;
        }
        auto name = urlName(relative);
        if (!name) {
            refuse(relative, name.error());
            continue;
        }
        listed.push_back({*name, file});
    }
    if (error) {
        return Failure::failure(fw::ioErrorKind(error.value()),
                                root.string() + ": " + error.message());
    }
    // All refusals are collected, sorted and reported together, and nothing is written while any
    // exists.
    if (!refused.empty()) {
        std::sort(refused.begin(), refused.end());
        std::string text = "refused:";
        for (const std::string& line : refused) text += "\n  " + line;
        return Failure::failure(text);
    }
    // Sorting by URL-form name makes the list's order independent of the directory's iteration
    // order.
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });

    nlohmann::ordered_json list = nlohmann::ordered_json::object();
    list["date"] = date;
    list["files"] = nlohmann::ordered_json::array();
    PublishedList result;
    std::vector<std::string> checksums;
    for (const Listed& item : listed) {
        // This is the value makePatches compares with old MD5s; checksums[i] stays aligned with
        // listed[i].
        KR_TRY_ASSIGN(const std::string checksum, ShellFiles::encrypt(item.file.string()));
        list["files"].push_back({{"fileName", item.name}, {"checksum", checksum}});
        checksums.push_back(checksum);
        result.byteCount += fs::file_size(item.file, error);
        ++result.fileCount;
    }

    result.listFile = root / LIST_FILE;
    // Creating configs/ here also makes the parent folder that makePatches writes into.
    fs::create_directories(result.listFile.parent_path(), error);
    if (error) {
        return Failure::failure(fw::ioErrorKind(error.value()),
                                result.listFile.parent_path().string() + ": " + error.message());
    }
    // Patches go out before the list that needs them, their index after it;
    // either way round, a launcher that meets a patch of another release
    // finds its result's MD5 wrong and fetches the whole file.
    PatchIndex index;
    if (patches != nullptr) {
        KR_TRY(makePatches(root, listed, checksums, oldVersions, *patches, index, result));
    }
    // The envelope's SHA-256 covers this exact text, so it is built once and used for both the
    // write and the hash.
    const std::string listText = list.dump(2) + "\n";
    KR_TRY(writeAtomically(result.listFile, listText));
    if (signing != nullptr) {
        ReleaseEnvelope envelope;
        envelope.release = signing->release;
        envelope.expires = signing->expires;
        KR_TRY_ASSIGN(
            envelope.listSha256,
            fw::sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(listText.data()),
                                    listText.size())));
        // Each file is read whole to hash it, and keyed by its URL-form name as in the list.
        for (const Listed& item : listed) {
            KR_TRY_ASSIGN(std::vector<std::uint8_t> bytes,
                          fw::FileHandle::absolute(item.file.string()).readBytes());
            KR_TRY_ASSIGN(envelope.files[item.name], fw::sha256Hex(bytes));
        }
        KR_TRY(envelope.sign(signing->privatePem));
        fs::path envelopeFile = result.listFile;
        envelopeFile += ReleaseEnvelope::SUFFIX;
        KR_TRY(writeAtomically(envelopeFile, envelope.toJson()));
        result.envelopeFile = envelopeFile;
    }
    const fs::path indexFile = root / PatchIndex::INDEX_FILE;
    if (patches != nullptr) {
        KR_TRY(writeAtomically(indexFile, index.toJson()));
        result.patchIndex = indexFile;
    } else {
        // Without patches, an index from an earlier publish is removed; a missing index file is
        // not an error.
        fs::remove(indexFile, error);
        if (error) {
            return Failure::failure(fw::ioErrorKind(error.value()),
                                    indexFile.string() + ": " + error.message());
        }
    }
    // Without patches the index is empty, so every file in the patch folder is removed, and then
    // the folder if nothing else remains in it.
    KR_TRY(removeStalePatches(root, index));
    return result;
}
