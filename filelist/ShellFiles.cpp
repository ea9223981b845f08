#include "filelist/ShellFiles.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "framework/core/Files.h"
#include "framework/core/Json.h"
#include "framework/core/Text.h"

namespace fs = std::filesystem;
using fw::json::Tree;

// --- Lists -------------------------------------------------------------------

namespace {

fw::Result<std::vector<PackageFiles>> listFailure(const std::string& path,
                                                  const std::string& reason,
                                                  fw::ErrorKind kind = fw::ErrorKind::Invalid) {
    return fw::Result<std::vector<PackageFiles>>::failure(kind, path + ": " + reason);
}

const std::string* textMember(const Tree& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto member = object.find(name);
    if (member == object.end() || !member->is_string()) return nullptr;
    return &member->get_ref<const std::string&>();
}

}  // namespace

fw::Result<std::vector<PackageFiles>> ShellFiles::getFilesListAL(const std::string& path) {
    auto tree = fw::json::parseFile(fw::FileHandle::absolute(path));
    if (!tree) return listFailure(path, tree.error(), tree.kind());
    if (!tree->is_object()) return listFailure(path, "the list is not a JSON object");
    auto files = tree->find("files");
    if (files == tree->end()) return listFailure(path, "no \"files\" member");
    if (!files->is_array()) return listFailure(path, "\"files\" is not an array");

    std::vector<PackageFiles> list;
    list.reserve(files->size());
    std::size_t index = 0;
    for (const Tree& element : *files) {
        std::string where = "files[" + std::to_string(index++) + "]";
        if (!element.is_object()) return listFailure(path, where + " is not an object");
        auto fileName = element.find("fileName");
        if (fileName == element.end()) return listFailure(path, where + " has no \"fileName\"");
        if (!fileName->is_string()) return listFailure(path, where + ".fileName is not a text");
        auto checksum = element.find("checksum");
        if (checksum == element.end()) return listFailure(path, where + " has no \"checksum\"");
        if (!checksum->is_string() && !checksum->is_null()) {
            return listFailure(path, where + ".checksum is neither a text nor null");
        }
        PackageFiles entry;
        entry.fileName = fileName->get<std::string>();
        if (checksum->is_string()) entry.checksum = checksum->get<std::string>();
        list.push_back(std::move(entry));
    }
    return list;
}

std::optional<std::vector<PackageFiles>> ShellFiles::generateDownloadListAL(
    const std::vector<PackageFiles>& local, const std::vector<PackageFiles>& remote,
    std::ostream& out) {
    // The stored entries of each name, chained in stored order: first[name]
    // is the first such entry, next[i] the one after entry i. Walking a
    // chain visits exactly the entries a scan of the whole stored list would
    // stop at, in the same order, so the plan and the printed lines are
    // those of that scan. Built from the back, so each name's chain comes
    // out in stored order with one look-up per entry.
    constexpr std::size_t END = static_cast<std::size_t>(-1);
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(local.size());
    std::vector<std::size_t> next(local.size(), END);
    for (std::size_t i = local.size(); i-- > 0;) {
        auto [it, inserted] = first.try_emplace(local[i].fileName, i);
        if (!inserted) {
            next[i] = it->second;
            it->second = i;
        }
    }

    std::vector<PackageFiles> plan;
    std::string lines;
    for (const PackageFiles& wanted : remote) {
        bool upToDate = false;
        auto chain = first.find(wanted.fileName);
        for (std::size_t i = chain == first.end() ? END : chain->second; i != END; i = next[i]) {
            const PackageFiles& stored = local[i];
            lines += "Local file store name : ";
            lines += stored.fileName;
            lines += " Checksum : ";
            lines += stored.checksum ? *stored.checksum : "null";
            lines += '\n';
            if (stored.checksum && wanted.checksum && *stored.checksum == *wanted.checksum) {
                upToDate = true;
                break;
            }
        }
        if (lines.size() >= 64 * 1024) {
            out << lines;
            lines.clear();
        }
        if (!upToDate) plan.push_back(wanted);
    }
    out << lines;
    out.flush();
    if (plan.empty()) return std::nullopt;
    return plan;
}

std::optional<std::vector<PackageFiles>> ShellFiles::generateDownloadListAL(
    const std::vector<PackageFiles>& local, const std::vector<PackageFiles>& remote) {
    return generateDownloadListAL(local, remote, std::cout);
}

std::optional<Tree> ShellFiles::generateDownloadList(const Tree& local, const Tree& remote) {
    if (!remote.is_array()) return std::nullopt;
    // Name -> the checksums stored under it; only whether one equals the
    // server's matters here, as nothing is printed.
    std::unordered_map<std::string_view, std::vector<std::string_view>> stored;
    if (local.is_array()) {
        stored.reserve(local.size());
        for (const Tree& element : local) {
            const std::string* name = textMember(element, "fileName");
            const std::string* checksum = textMember(element, "checksum");
            if (name != nullptr && checksum != nullptr) stored[*name].push_back(*checksum);
        }
    }

    Tree plan = Tree::array();
    for (const Tree& element : remote) {
        const std::string* name = textMember(element, "fileName");
        const std::string* checksum = textMember(element, "checksum");
        bool upToDate = false;
        if (name != nullptr && checksum != nullptr) {
            auto entry = stored.find(*name);
            if (entry != stored.end()) {
                for (std::string_view candidate : entry->second) {
                    if (candidate == *checksum) {
                        upToDate = true;
                        break;
                    }
                }
            }
        }
        if (!upToDate) plan.push_back(element);
    }
    if (plan.empty()) return std::nullopt;
    return plan;
}

// --- Digests -----------------------------------------------------------------

fw::Result<std::string> ShellFiles::getDigest(std::istream& input, MessageDigest& digest,
                                              std::size_t bufferSize) {
    if (bufferSize == 0) {
        return fw::Result<std::string>::failure(fw::ErrorKind::Invalid, "digest buffer size is 0");
    }
    KR_TRY(digest.reset());
    std::vector<char> buffer(bufferSize);
    while (input) {
        input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::streamsize count = input.gcount();
        if (count > 0) KR_TRY(digest.update(buffer.data(), static_cast<std::size_t>(count)));
    }
    if (input.bad()) return fw::Result<std::string>::failure(fw::ErrorKind::Io, "read error");

    KR_TRY_ASSIGN(const std::vector<std::uint8_t> bytes, digest.finish());
    return fw::toHex(bytes);
}

fw::Result<std::string> ShellFiles::encrypt(const std::string& path) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        return fw::Result<std::string>::failure(fw::ErrorKind::Io, path + ": is a directory");
    }
    std::ifstream input(path, std::ios::binary);
    if (!input.is_open()) {
        return fw::Result<std::string>::failure(fw::ioErrorKind(errno),
                                                path + ": cannot open for reading");
    }
    Md5Digest md5;
    auto digest = getDigest(input, md5, DIGEST_BUFFER_SIZE);
    if (!digest)
        return fw::Result<std::string>::failure(digest.kind(), path + ": " + digest.error());
    return digest;
}

namespace {

// False after an I/O error, which ends the whole listing.
bool listDirectory(const fs::path& dir, std::ostream& out) {
    std::error_code error;
    fs::directory_iterator it(dir, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        fs::path canonical = fs::canonical(entry.path(), error);
        if (error) break;
        bool isDirectory = entry.is_directory(error);
        if (error) break;
        if (isDirectory) {
            out << "directory:" << canonical.string() << '\n';
            bool isLink = entry.is_symlink(error);
            if (error) break;
            if (!isLink && !listDirectory(entry.path(), out)) return false;
        } else {
            auto digest = ShellFiles::encrypt(entry.path().string());
            if (!digest) {
                out << digest.error() << '\n';
                return false;
            }
            out << "     file:" << canonical.string() << " checksum : " << *digest << '\n';
        }
    }
    if (error) {
        out << dir.string() << ": " << error.message() << '\n';
        return false;
    }
    return true;
}

}  // namespace

void ShellFiles::displayDirectoryContents(const std::string& dir, std::ostream& out) {
    listDirectory(dir, out);
    out.flush();
}

void ShellFiles::displayDirectoryContents(const std::string& dir) {
    displayDirectoryContents(dir, std::cout);
}

// --- Names -------------------------------------------------------------------

bool ShellFiles::isSafeRelativeName(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
        return false;
    }
    std::string_view rest = name;
    while (true) {
        std::size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        if (segment == "..") return false;
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

fw::Result<std::string> ShellFiles::resolveInside(const std::string& commonDir,
                                                  const std::string& name) {
    if (!isSafeRelativeName(name)) {
        return fw::Result<std::string>::failure(fw::ErrorKind::Unsafe,
                                                "unsafe file name \"" + name + "\"");
    }
    std::error_code error;
    fs::path root = fs::weakly_canonical(fs::absolute(commonDir, error), error);
    if (error) {
        return fw::Result<std::string>::failure(fw::ioErrorKind(error.value()),
                                                commonDir + ": " + error.message());
    }
    fs::path target = fs::weakly_canonical(root / name, error);
    if (error) {
        return fw::Result<std::string>::failure(fw::ioErrorKind(error.value()),
                                                name + ": " + error.message());
    }

    fs::path relative = target.lexically_relative(root);
    bool inside = !relative.empty() && relative != "." && *relative.begin() != "..";
    if (!inside) {
        return fw::Result<std::string>::failure(fw::ErrorKind::Unsafe,
                                                "\"" + name + "\" resolves outside " + commonDir);
    }
    // A dangling link would be followed when the file is written.
    fs::path lexical = root / name;
    if (fs::is_symlink(fs::symlink_status(lexical, error)) && !fs::exists(lexical, error)) {
        return fw::Result<std::string>::failure(fw::ErrorKind::Unsafe,
                                                "\"" + name + "\" is a dangling symbolic link");
    }
    std::string path = commonDir;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name;
}
