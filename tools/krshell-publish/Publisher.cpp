#include "tools/krshell-publish/Publisher.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "filelist/ReleaseEnvelope.h"
#include "filelist/ShellFiles.h"
#include "framework/core/Crypto.h"
#include "framework/core/Files.h"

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
        if (c < 0x20 || c == 0x7F) return fw::Result<std::string>::failure("a control character");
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
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

}  // namespace

fw::Result<std::int64_t> parsePublishDate(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || next != end) {
        return fw::Result<std::int64_t>::failure(
            fw::ErrorKind::Invalid, "the date must be a decimal integer: \"" + text + "\"");
    }
    return value;
}

fw::Status writeAtomically(const fs::path& target, const std::string& text, bool secret) {
    std::error_code error;
    fs::path partial = target;
    partial += ".publishing";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (secret) fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, error);
        out << text;
        out.close();
        if (!out || error) {
            fs::remove(partial, error);
            return fw::Status::failure(fw::ErrorKind::Io, partial.string() + ": cannot write");
        }
    }
    if (!secret) {
        fs::permissions(partial,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read,
                        error);
    }
    fs::rename(partial, target, error);
    if (error) {
        const fw::ErrorKind kind = fw::ioErrorKind(error.value());
        fs::remove(partial, error);
        return fw::Status::failure(kind, target.string() + ": cannot replace it");
    }
    return fw::Status::ok();
}

fw::Result<PublishedList> publishFolder(const fs::path& folder, std::int64_t date,
                                        const ReleaseSigning* signing) {
    using Failure = fw::Result<PublishedList>;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return Failure::failure(fw::ErrorKind::NotFound, folder.string() + ": not a folder");
    }
    const fs::path root = fs::canonical(folder, error);
    if (error) {
        return Failure::failure(fw::ioErrorKind(error.value()),
                                folder.string() + ": " + error.message());
    }

    std::vector<Listed> listed;
    std::vector<std::string> refused;
    auto refuse = [&](const std::string& name, const std::string& why) {
        refused.push_back(name + ": " + why);
    };

    fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        if (it.depth() == 0 && entry.path().filename() == CONFIGS_DIR) {
            it.disable_recursion_pending();
            continue;
        }
        fs::file_status own = entry.symlink_status(error);
        if (error) break;
        fs::path file = entry.path();
        if (fs::is_symlink(own)) {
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
    if (!refused.empty()) {
        std::sort(refused.begin(), refused.end());
        std::string text = "refused:";
        for (const std::string& line : refused) text += "\n  " + line;
        return Failure::failure(text);
    }
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });

    nlohmann::ordered_json list = nlohmann::ordered_json::object();
    list["date"] = date;
    list["files"] = nlohmann::ordered_json::array();
    PublishedList result;
    for (const Listed& item : listed) {
        KR_TRY_ASSIGN(const std::string checksum, ShellFiles::encrypt(item.file.string()));
        list["files"].push_back({{"fileName", item.name}, {"checksum", checksum}});
        result.byteCount += fs::file_size(item.file, error);
        ++result.fileCount;
    }

    result.listFile = root / LIST_FILE;
    fs::create_directories(result.listFile.parent_path(), error);
    if (error) {
        return Failure::failure(fw::ioErrorKind(error.value()),
                                result.listFile.parent_path().string() + ": " + error.message());
    }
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
    return result;
}
