/*
 * Resolves handle paths against a process-wide asset root held under g_rootMutex, and reads,
 * writes, renames and deletes files through std::filesystem, streams or raw descriptors. Internal
 * handles are read-only: checkWritable rejects them before a write or rename touches the disk, and
 * deleteFile refuses them. Failures are returned as Status values whose kind and message come from
 * errno or a std::error_code. OutputFile owns one descriptor: a move hands it over and leaves -1
 * behind, and close releases it once.
 */
#include "framework/core/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "framework/core/ThreadAnnotations.h"

namespace fs = std::filesystem;

namespace fw {
namespace {

fw::Mutex g_rootMutex;
std::string g_assetRoot GUARDED_BY(g_rootMutex);

// A failure of the last system call on `path`, described by errno.
Status errnoFailure(const std::string& what, const fs::path& path) {
    // errno is copied first because building the message below calls string and path functions
    // that may overwrite it.
    const int error = errno;
    return Status::failure(ioErrorKind(error),
                           what + " " + path.string() + ": " + std::strerror(error));
}

Status errorCodeFailure(const std::string& text, const std::error_code& ec) {
    return Status::failure(ioErrorKind(ec.value()), text + ": " + ec.message());
}

// A bare file name such as "a.txt" has an empty parent, meaning the working directory, so nothing
// is created; create_directories also succeeds when the folders already exist.
Status createParents(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (parent.empty()) return Status::ok();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return errorCodeFailure("cannot create " + parent.string(), ec);
    return Status::ok();
}

}  // namespace

void FileHandle::setAssetRoot(std::string root) {
    fw::MutexLock lock(g_rootMutex);
    g_assetRoot = std::move(root);
}

const std::string& FileHandle::assetRoot() {
    fw::MutexLock lock(g_rootMutex);
    return g_assetRoot;
}

// Internal paths are joined to the root only when one is set, e.g. root "/opt/assets" and path
// "ui/a.png" give "/opt/assets/ui/a.png"; without a root, and for Absolute handles, the path stays
// relative to the working directory.
fs::path FileHandle::file() const {
    if (type_ == FileType::Internal) {
        fw::MutexLock lock(g_rootMutex);
        if (!g_assetRoot.empty()) return fs::path(g_assetRoot) / path_;
    }
    return fs::path(path_);
}

bool FileHandle::exists() const {
    std::error_code ec;
    return fs::exists(file(), ec);
}

// A missing or unreadable file gives 0, the same as an empty file.
std::int64_t FileHandle::length() const {
    std::error_code ec;
    const auto size = fs::file_size(file(), ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

bool FileHandle::deleteFile() const {
    if (type_ == FileType::Internal) return false;
    std::error_code ec;
    // remove returns false when nothing existed; an error also yields false through the ec check.
    return fs::remove(file(), ec) && !ec;
}

Status FileHandle::checkWritable() const {
    if (type_ == FileType::Internal) {
        return Status::failure(ErrorKind::Io, "cannot write a packaged asset: " + path_);
    }
    return Status::ok();
}

Status FileHandle::renameTo(const FileHandle& target) const {
    KR_TRY(checkWritable());
    KR_TRY(target.checkWritable());
    // The target's folders are made first so a rename into a new folder can succeed.
    KR_TRY(createParents(target.file()));
    std::error_code ec;
    fs::rename(file(), target.file(), ec);
    if (ec) {
        return errorCodeFailure(
            "cannot rename " + file().string() + " to " + target.file().string(), ec);
    }
    return Status::ok();
}

Result<std::string> FileHandle::readString() const {
    KR_TRY_ASSIGN(const std::vector<std::uint8_t> bytes, readBytes());
    return std::string(bytes.begin(), bytes.end());
}

Result<std::vector<std::uint8_t>> FileHandle::readBytes() const {
    const fs::path path = file();
    std::ifstream in(path, std::ios::binary);
    if (!in) return errnoFailure("cannot open", path);
    std::vector<std::uint8_t> data;
    std::error_code ec;
    // The size is only a reserve hint: if it cannot be read, the loop still reads everything and
    // the vector grows as needed.
    const auto size = fs::file_size(path, ec);
    if (!ec) data.reserve(size);
    char buffer[8192];
    // The last chunk is usually short, so read() fails while gcount() still counts its bytes. For
    // a 10000-byte file: 8192 bytes, then a failed read with 1808 bytes, then a read of 0 bytes
    // that ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        data.insert(data.end(), buffer, buffer + in.gcount());
    }
    // End of file sets only eof and fail; bad() marks a real read error.
    if (in.bad()) return errnoFailure("cannot read", path);
    return data;
}

Status FileHandle::writeString(std::string_view text, bool append, std::string_view charset) const {
    // Only these two spellings pass; any other name fails with Invalid before the file is opened.
    if (charset != "UTF-8" && charset != "utf-8") {
        return Status::failure(ErrorKind::Invalid,
                               "unsupported character set: " + std::string(charset));
    }
    KR_TRY_ASSIGN(std::unique_ptr<std::ofstream> out, write(append));
    const fs::path path = file();
    out->write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the stream's buffer, so a failed delayed write is seen by the fail() check
    // below.
    out->close();
    if (out->fail()) return errnoFailure("cannot write", path);
    return Status::ok();
}

Result<std::unique_ptr<std::ofstream>> FileHandle::write(bool append) const {
    KR_TRY(checkWritable());
    const fs::path path = file();
    KR_TRY(createParents(path));
    // trunc replaces the content, app adds to its end.
    auto mode = std::ios::binary | std::ios::out | (append ? std::ios::app : std::ios::trunc);
    auto out = std::make_unique<std::ofstream>(path, mode);
    if (!*out) return errnoFailure("cannot open", path);
    return out;
}

Result<OutputFile> FileHandle::writeDirect(bool append) const {
    KR_TRY(checkWritable());
    const fs::path path = file();
    KR_TRY(createParents(path));
    // O_CLOEXEC keeps the descriptor out of child processes; the 0666 mode is reduced by the
    // process umask.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return errnoFailure("cannot open", path);
    return OutputFile(fd, path.string());
}

// The source gets -1, so its destructor and close() do nothing.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    // Without the self check, a self-move would close the descriptor it then tries to keep;
    // otherwise the current file is closed first, and its error is dropped.
    if (this != &other) {
        close().ignore();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OutputFile::~OutputFile() {
    close().ignore();
}

Status OutputFile::write(const char* data, std::size_t n) {
    if (fd_ < 0) return Status::failure(ErrorKind::Io, "cannot write " + path_ + ": not open");
    // write() may take fewer bytes than asked: for n = 10000 and a first call returning 4096, the
    // loop goes on with the remaining 5904 bytes; EINTR is retried.
    while (n > 0) {
        const ssize_t written = ::write(fd_, data, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errnoFailure("cannot write", path_);
        }
        data += written;
        n -= static_cast<std::size_t>(written);
    }
    return Status::ok();
}

Status OutputFile::close() {
    if (fd_ < 0) return Status::ok();
    // fd_ is cleared before ::close, so a later close() or the destructor never closes the same
    // number again, even when this close fails.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return errnoFailure("cannot write", path_);
    return Status::ok();
}

Result<std::unique_ptr<std::ifstream>> FileHandle::read() const {
    const fs::path path = file();
    auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*in) return errnoFailure("cannot open", path);
    return in;
}

}  // namespace fw
