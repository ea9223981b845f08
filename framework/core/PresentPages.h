// Memory mapped with its pages present.
//
// Touching fresh memory page by page costs a page fault per 4 KiB, 8-16 us
// each on the machines we measure on: for a buffer of hundreds of KB or more
// that costs more than whatever is then done with it. A mapping made with
// MAP_POPULATE gets all its pages (zeroed) in one system call.
#pragma once

#include <cstddef>

namespace fw {

// `size` bytes, page-aligned and zeroed, with their pages present; nullptr
// when the system refuses. Given back with unmapPresentPages(block, size).
void* mapPresentPages(std::size_t size);
void unmapPresentPages(void* block, std::size_t size);

}  // namespace fw
