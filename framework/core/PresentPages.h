// Memory mapped with its pages present.
//
// Touching fresh memory page by page costs a page fault per 4 KiB, 8-16 us
// each on the machines we measure on: for a buffer of hundreds of KB or more
// that costs more than whatever is then done with it. A mapping made with
// MAP_POPULATE gets all its pages (zeroed) in one system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/Result.h"

namespace fw {

// `size` bytes, page-aligned and zeroed, with their pages present; nullptr
// when the system refuses. Given back with unmapPresentPages(block, size).
void* mapPresentPages(std::size_t size);
void unmapPresentPages(void* block, std::size_t size);

// A whole file read into memory with its pages present (on the heap when no
// mapping can be made): a font or an image of several hundred KiB read into
// a fresh vector took a page fault for every 4 KiB, twice as long as the
// read itself.
class PresentBytes {
  public:
    PresentBytes() = default;
    ~PresentBytes();
    PresentBytes(PresentBytes&& other) noexcept;
    PresentBytes& operator=(PresentBytes&& other) noexcept;
    PresentBytes(const PresentBytes&) = delete;
    PresentBytes& operator=(const PresentBytes&) = delete;

    // The file at `path`, with the errors FileHandle::readBytes gives. A file
    // that shrinks while it is read gives what it has.
    static Result<PresentBytes> readFile(const std::string& path);

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    void release();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;          // the mapping's length, 0 when on the heap
    std::vector<std::uint8_t> heap_;  // when no mapping could be made
};

}  // namespace fw
