#include "filelist/ShellFiles.h"

#include <cerrno>
#include <cstring>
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

namespace {

// Reads a list as it streams from the file, straight into its entries: no
// tree of the whole document is built, so a list costs little more than
// its entries. The checks and their messages are those of a tree walk.
class ListReader : public nlohmann::json_sax<Tree> {
  public:
    std::vector<PackageFiles> files;
    std::string failure;
    bool sawFiles = false;
    // Entries to make room for when the list's array opens.
    std::size_t expected = 0;

    bool null() override { return scalar(Kind::Null, nullptr); }
    bool boolean(bool) override { return scalar(Kind::Other, nullptr); }
    bool number_integer(number_integer_t) override { return scalar(Kind::Other, nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(Kind::Other, nullptr); }
    bool number_float(number_float_t, const string_t&) override {
        return scalar(Kind::Other, nullptr);
    }
    bool string(string_t& value) override { return scalar(Kind::Text, &value); }
    bool binary(binary_t&) override { return scalar(Kind::Other, nullptr); }

    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            ++depth_;
            return true;
        }
        if (!startValue(true)) return false;
        ++depth_;
        if (inFiles_ && depth_ == 3) {
            element_ = Element{};
            return true;
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        if (inFiles_ && depth_ == 2) return endElement();
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) return fail("the list is not a JSON object");
        if (!startValue(false)) return false;
        ++depth_;
        if (depth_ == 2 && topKey_ == "files") {
            inFiles_ = true;
            sawFiles = true;
            files.clear();
            files.reserve(expected);
            index_ = 0;
        }
        return true;
    }
    bool end_array() override {
        --depth_;
        if (depth_ == 1) inFiles_ = false;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1) topKey_ = name;
        if (inFiles_ && depth_ == 3) elementKey_ = name;
        return true;
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& error) override {
        if (failure.empty()) {
            failure = "not JSON at byte " + std::to_string(position) + ": " + error.what();
        }
        return false;
    }

  private:
    enum class Kind { Null, Text, Other };
    struct Element {
        std::optional<std::string> fileName;
        bool hasChecksum = false;
        std::optional<std::string> checksum;
        bool fileNameNotText = false;
        bool checksumWrong = false;
    };

    bool fail(std::string why) {
        if (failure.empty()) failure = std::move(why);
        return false;
    }
    std::string where() const { return "files[" + std::to_string(index_) + "]"; }

    // A value that opens a container, at the current depth.
    bool startValue(bool object) {
        if (depth_ == 1 && topKey_ == "files" && object) {
            return fail("\"files\" is not an array");
        }
        if (inFiles_ && depth_ == 2 && !object) return fail(where() + " is not an object");
        if (inFiles_ && depth_ == 3) return member(Kind::Other, nullptr);
        return true;
    }
    bool scalar(Kind kind, std::string* text) {
        if (depth_ == 0) return fail("the list is not a JSON object");
        if (depth_ == 1 && topKey_ == "files") return fail("\"files\" is not an array");
        if (inFiles_ && depth_ == 2) return fail(where() + " is not an object");
        if (inFiles_ && depth_ == 3) return member(kind, text);
        return true;
    }
    // A member of a list element; the last of a repeated name counts.
    bool member(Kind kind, std::string* text) {
        if (elementKey_ == "fileName") {
            element_.fileName = kind == Kind::Text ? std::string(*text) : std::string();
            element_.fileNameNotText = kind != Kind::Text;
        } else if (elementKey_ == "checksum") {
            element_.hasChecksum = true;
            element_.checksum.reset();
            if (kind == Kind::Text) element_.checksum = std::string(*text);
            element_.checksumWrong = kind != Kind::Text && kind != Kind::Null;
        }
        return true;
    }
    bool endElement() {
        if (!element_.fileName) return fail(where() + " has no \"fileName\"");
        if (element_.fileNameNotText) return fail(where() + ".fileName is not a text");
        if (!element_.hasChecksum) return fail(where() + " has no \"checksum\"");
        if (element_.checksumWrong) return fail(where() + ".checksum is neither a text nor null");
        files.push_back(PackageFiles{std::move(*element_.fileName), std::move(element_.checksum)});
        ++index_;
        return true;
    }

    std::size_t depth_ = 0;
    bool inFiles_ = false;
    std::string topKey_;
    std::string elementKey_;
    std::size_t index_ = 0;
    Element element_;
};

}  // namespace

fw::Result<std::vector<PackageFiles>> ShellFiles::getFilesListAL(const std::string& path,
                                                                 std::int64_t maxBytes) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error)
        return listFailure(path, "cannot read: " + error.message(), fw::ioErrorKind(error.value()));
    if (maxBytes >= 0 && size > static_cast<std::uintmax_t>(maxBytes)) {
        return listFailure(path, "the list is " + std::to_string(size) +
                                     " bytes, over the limit of " + std::to_string(maxBytes));
    }
    std::ifstream input;
    std::vector<char> buffer(64 * 1024);
    input.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    input.open(path, std::ios::binary);
    if (!input.is_open()) {
        return listFailure(path, std::string("cannot open: ") + std::strerror(errno),
                           fw::ioErrorKind(errno));
    }
    ListReader reader;
    // An entry takes some 60 to 120 bytes of list: room for most lists at
    // once, so that the entries are not copied while the list grows.
    reader.expected = static_cast<std::size_t>(size / 96);
    const bool parsed =
        Tree::sax_parse(input, &reader, nlohmann::detail::input_format_t::json, true, false);
    if (input.bad()) return listFailure(path, "read error", fw::ErrorKind::Io);
    if (!parsed) {
        return listFailure(path, reader.failure.empty() ? "not JSON" : reader.failure);
    }
    if (!reader.sawFiles) return listFailure(path, "no \"files\" member");
    return std::move(reader.files);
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

std::string ShellFiles::storedName(const std::string& name) {
    std::string result;
    result.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        if (name.compare(i, 3, "%20") == 0) {
            result += ' ';
            i += 3;
        } else {
            result += name[i++];
        }
    }
    return result;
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
