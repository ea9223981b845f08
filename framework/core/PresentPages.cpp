/*
 * Reads whole files into memory whose pages are already present, and maps or unmaps such blocks. A
 * mapping is made with MAP_POPULATE, and a heap vector is used when the mapping is refused.
 * PresentBytes keeps the mapping's length in mapped_, so release() unmaps only mapped memory. The
 * move operations empty the source, so only one object ever unmaps a block.
 */
#include "framework/core/PresentPages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace fw {
namespace {

Status errnoFailure(const std::string& what, const std::string& path) {
    // errno is copied before the message is built, because building strings may call into the
    // library and change it.
    const int error = errno;
    return Status::failure(ioErrorKind(error), what + " " + path + ": " + std::strerror(error));
}

}  // namespace

void* mapPresentPages(std::size_t size) {
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    // mmap signals failure with MAP_FAILED, not null; it is turned into nullptr so that callers
    // test one value.
    return mapped != MAP_FAILED ? mapped : nullptr;
}

void unmapPresentPages(void* block, std::size_t size) {
    if (block != nullptr) ::munmap(block, size);
}

PresentBytes::~PresentBytes() {
    release();
}

PresentBytes::PresentBytes(PresentBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      heap_(std::move(other.heap_)) {}

PresentBytes& PresentBytes::operator=(PresentBytes&& other) noexcept {
    // Without this guard, a self-move would release its own block before taking it.
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
        heap_ = std::move(other.heap_);
    }
    return *this;
}

void PresentBytes::release() {
    if (mapped_ != 0) unmapPresentPages(data_, mapped_);
    data_ = nullptr;
    size_ = mapped_ = 0;
    heap_.clear();
}

Result<PresentBytes> PresentBytes::readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errnoFailure("cannot open", path);
    PresentBytes bytes;
    struct stat info {};
    // The buffer is sized from fstat. A failing fstat or a reported size of 0 gives an empty
    // result without any read.
    const std::size_t expected =
        ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    if (expected > 0) bytes.data_ = static_cast<std::uint8_t*>(mapPresentPages(expected));
    // A refused mapping falls back to a heap vector of the same size; mapped_ stays 0, so
    // release() unmaps nothing.
    if (bytes.data_ != nullptr) {
        bytes.mapped_ = expected;
    } else {
        bytes.heap_.resize(expected);
        bytes.data_ = bytes.heap_.data();
    }
    // read may return fewer bytes than asked, so the loop continues until the buffer is full. A
    // return of 0 means the file shrank, and size_ keeps only what arrived: expecting 1000 bytes
    // of a file cut to 600 gives 600.
    while (bytes.size_ < expected) {
        const ssize_t n = ::read(fd, bytes.data_ + bytes.size_, expected - bytes.size_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The failure is built before close(), so close cannot overwrite read's errno.
            Status failed = errnoFailure("cannot read", path);
            ::close(fd);
            return failed;
        }
        if (n == 0) break;
        bytes.size_ += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return bytes;
}

}  // namespace fw
