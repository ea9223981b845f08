#include "filelist/ShellFiles.h"

#include <simdjson.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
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

fw::Result<ShellList> listFailure(const std::string& path, const std::string& reason,
                                  fw::ErrorKind kind = fw::ErrorKind::Invalid) {
    return fw::Result<ShellList>::failure(kind, path + ": " + reason);
}

const std::string* textMember(const Tree& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto member = object.find(name);
    if (member == object.end() || !member->is_string()) return nullptr;
    return &member->get_ref<const std::string&>();
}

}  // namespace

namespace {

// A list is parsed with simdjson's DOM parser: it checks the whole text as
// JSON (grammar, UTF-8) some ten times faster than nlohmann-json's reader,
// which matters for lists of 100,000 files read at every start. The checks
// and their messages are those of a tree walk; of a repeated member, the
// last counts.
// The "date" member's value as JSON text; a container is given empty.
std::string dateText(simdjson::dom::element value) {
    if (value.is_object()) return "{}";
    if (value.is_array()) return "[]";
    return simdjson::minify(value);
}

// The text of a list and the parser's padding after it. Not zero-filled: a
// list of 100,000 files is megabytes, and every page touched costs.
struct ListText {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;

    char* data() const { return bytes.get(); }
    void reserve(std::size_t size) {
        if (capacity >= size) return;
        bytes = std::make_unique_for_overwrite<char[]>(size);
        capacity = size;
    }
};

// Reads the file at `path` whole into `text` (reusing its room), when it is
// no longer than `maxBytes` (when that is not negative).
fw::Status loadList(const std::string& path, std::int64_t maxBytes, ListText& text,
                    std::size_t& length) {
    const auto tooLong = [&](std::uintmax_t size) {
        return fw::Status::failure(fw::ErrorKind::Invalid,
                                   path + ": the list is " + std::to_string(size) +
                                       " bytes, over the limit of " + std::to_string(maxBytes));
    };
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) {
        return fw::Status::failure(fw::ioErrorKind(error.value()),
                                   path + ": cannot read: " + error.message());
    }
    if (maxBytes >= 0 && size > static_cast<std::uintmax_t>(maxBytes)) return tooLong(size);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int reason = errno;
        return fw::Status::failure(fw::ioErrorKind(reason),
                                   path + ": cannot read: " + std::strerror(reason));
    }
    // The parser reads up to SIMDJSON_PADDING bytes past the end.
    const std::size_t want = static_cast<std::size_t>(size);
    text.reserve(want + simdjson::SIMDJSON_PADDING);
    in.read(text.data(), static_cast<std::streamsize>(want));
    length = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return fw::Status::failure(fw::ErrorKind::Io, path + ": read error");
    // The file may have grown since its size was taken: what lies beyond
    // the size it had is not read.
    if (length == want && in.peek() != std::ifstream::traits_type::eof()) {
        if (maxBytes >= 0) return tooLong(want + 1);
    }
    return fw::Status::ok();
}

fw::Result<ShellList> readEntries(const std::string& path, simdjson::dom::parser& parser,
                                  const ListText& text, std::size_t length) {
    simdjson::dom::element document;
    if (const auto error = parser.parse(text.data(), length, false).get(document)) {
        return listFailure(path, std::string("not JSON: ") + simdjson::error_message(error));
    }
    simdjson::dom::object top;
    if (document.get(top)) return listFailure(path, "the list is not a JSON object");
    std::optional<simdjson::dom::element> filesValue;
    ShellList list;
    for (const auto field : top) {
        if (field.key == "files") {
            filesValue = field.value;
        } else if (field.key == "date") {
            list.date = dateText(field.value);
        }
    }
    if (!filesValue) return listFailure(path, "no \"files\" member");
    simdjson::dom::array array;
    if (filesValue->get(array)) return listFailure(path, "\"files\" is not an array");

    std::vector<PackageFiles>& files = list.files;
    files.reserve(array.size());
    std::size_t index = 0;
    for (const simdjson::dom::element item : array) {
        // Named in messages only: built when one is given.
        const auto where = [index] { return "files[" + std::to_string(index) + "]"; };
        simdjson::dom::object element;
        if (item.get(element)) return listFailure(path, where() + " is not an object");
        std::optional<simdjson::dom::element> fileName;
        std::optional<simdjson::dom::element> checksum;
        for (const auto member : element) {
            if (member.key == "fileName") {
                fileName = member.value;
            } else if (member.key == "checksum") {
                checksum = member.value;
            }
        }
        if (!fileName) return listFailure(path, where() + " has no \"fileName\"");
        std::string_view name;
        if (fileName->get(name)) return listFailure(path, where() + ".fileName is not a text");
        if (!checksum) return listFailure(path, where() + " has no \"checksum\"");
        PackageFiles entry{std::string(name), std::nullopt};
        if (!checksum->is_null()) {
            std::string_view sum;
            if (checksum->get(sum)) {
                return listFailure(path, where() + ".checksum is neither a text nor null");
            }
            entry.checksum = std::string(sum);
        }
        files.push_back(std::move(entry));
        ++index;
    }
    return list;
}

}  // namespace

fw::Result<std::vector<PackageFiles>> ShellFiles::getFilesListAL(const std::string& path,
                                                                 std::int64_t maxBytes) {
    KR_TRY_ASSIGN(ShellList list, readList(path, maxBytes));
    return std::move(list.files);
}

struct ShellListReader::Buffers {
    simdjson::dom::parser parser;
    ListText text;
};

ShellListReader::ShellListReader() : buffers_(std::make_unique<Buffers>()) {}
ShellListReader::~ShellListReader() = default;

fw::Result<ShellList> ShellListReader::read(const std::string& path, std::int64_t maxBytes) {
    std::size_t length = 0;
    KR_TRY(loadList(path, maxBytes, buffers_->text, length));
    return readEntries(path, buffers_->parser, buffers_->text, length);
}

fw::Result<ShellList> ShellFiles::readList(const std::string& path, std::int64_t maxBytes) {
    return ShellListReader().read(path, maxBytes);
}

fw::Result<ShellListDate> ShellFiles::readDate(const std::string& path) {
    ListText text;
    std::size_t length = 0;
    KR_TRY(loadList(path, -1, text, length));
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    if (const auto error = parser.parse(text.data(), length, false).get(document)) {
        return fw::Result<ShellListDate>::failure(
            fw::ErrorKind::Invalid, std::string("not JSON: ") + simdjson::error_message(error));
    }
    ShellListDate date;
    simdjson::dom::object top;
    if (document.get(top)) {
        date.isObject = false;
        return date;
    }
    for (const auto field : top) {
        if (field.key == "date") date.date = dateText(field.value);
    }
    return date;
}

std::optional<std::vector<PackageFiles>> ShellFiles::generateDownloadListAL(
    const std::vector<PackageFiles>& local, const std::vector<PackageFiles>& remote,
    std::ostream& out) {
    // The stored entries of each name, chained in stored order: the table
    // leads from a name to its first such entry, next[i] to the one after
    // entry i. Walking a chain visits exactly the entries a scan of the whole
    // stored list would stop at, in the same order, so the plan and the
    // printed lines are those of that scan. Built from the back, so each
    // name's chain comes out in stored order with one look-up per entry.
    // The table is open addressing over entry indexes (plus one; zero is an
    // empty slot), at most half full and probed linearly: one allocation,
    // where a hash map makes one per name.
    constexpr std::uint32_t END = UINT32_MAX;
    if (local.size() >= END) throw std::length_error("stored list too long");
    std::size_t slots = 16;
    while (slots < 2 * local.size()) slots *= 2;
    const std::size_t mask = slots - 1;
    std::vector<std::uint32_t> table(slots, 0);
    std::vector<std::uint32_t> next(local.size(), END);
    const std::hash<std::string_view> hash;
    // The slot of `name`: the one holding its chain, or the empty one where
    // its chain would go.
    const auto slotOf = [&](std::string_view name) {
        std::size_t at = hash(name) & mask;
        while (table[at] != 0 && local[table[at] - 1].fileName != name) at = (at + 1) & mask;
        return at;
    };
    for (std::size_t i = local.size(); i-- > 0;) {
        std::uint32_t& slot = table[slotOf(local[i].fileName)];
        if (slot != 0) next[i] = slot - 1;
        slot = static_cast<std::uint32_t>(i + 1);
    }

    std::vector<PackageFiles> plan;
    std::string lines;
    for (const PackageFiles& wanted : remote) {
        bool upToDate = false;
        const std::uint32_t chain = table[slotOf(wanted.fileName)];
        for (std::uint32_t i = chain == 0 ? END : chain - 1; i != END; i = next[i]) {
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
    return InsideResolver(commonDir).resolve(name);
}

InsideResolver::InsideResolver(std::string commonDir) : commonDir_(std::move(commonDir)) {}

fw::Result<std::string> InsideResolver::resolve(const std::string& name) {
    if (!ShellFiles::isSafeRelativeName(name)) {
        return fw::Result<std::string>::failure(fw::ErrorKind::Unsafe,
                                                "unsafe file name \"" + name + "\"");
    }
    std::error_code error;
    if (!root_) {
        fs::path root = fs::weakly_canonical(fs::absolute(commonDir_, error), error);
        root_ = error ? fw::Result<fs::path>::failure(fw::ioErrorKind(error.value()),
                                                      commonDir_ + ": " + error.message())
                      : fw::Result<fs::path>(std::move(root));
    }
    if (!*root_) return fw::Result<std::string>::failure(root_->kind(), root_->error());
    const fs::path& root = root_->value();

    // The name's own last segment may be a link, which is followed; the
    // folders above it are resolved once for all the names in them.
    const fs::path lexical = root / name;
    const fs::file_status status = fs::symlink_status(lexical, error);
    fs::path target;
    const std::size_t slash = name.find_last_of('/');
    if (fs::is_symlink(status) || slash == std::string::npos) {
        target = fs::weakly_canonical(lexical, error);
        if (error) {
            return fw::Result<std::string>::failure(fw::ioErrorKind(error.value()),
                                                    name + ": " + error.message());
        }
    } else {
        const std::string parentName = name.substr(0, slash);
        auto parent = parents_.find(parentName);
        if (parent == parents_.end()) {
            fs::path resolved = fs::weakly_canonical(root / parentName, error);
            if (error) {
                return fw::Result<std::string>::failure(fw::ioErrorKind(error.value()),
                                                        name + ": " + error.message());
            }
            parent = parents_.emplace(parentName, std::move(resolved)).first;
        }
        target = parent->second / name.substr(slash + 1);
    }

    fs::path relative = target.lexically_relative(root);
    bool inside = !relative.empty() && relative != "." && *relative.begin() != "..";
    if (!inside) {
        return fw::Result<std::string>::failure(fw::ErrorKind::Unsafe,
                                                "\"" + name + "\" resolves outside " + commonDir_);
    }
    // A dangling link would be followed when the file is written.
    if (fs::is_symlink(status) && !fs::exists(lexical, error)) {
        return fw::Result<std::string>::failure(fw::ErrorKind::Unsafe,
                                                "\"" + name + "\" is a dangling symbolic link");
    }
    std::string path = commonDir_;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name;
}
