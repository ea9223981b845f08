// SDL's allocations, routed so that large pixel buffers arrive with their
// pages present.
//
// Every surface and every software texture SDL makes is a fresh buffer that
// SDL clears at once: for the loading page's background alone that is three
// buffers of 1.1-1.4 MB, and on the first touch each 4 KiB page of them costs
// a page fault (8-16 us each on the machines we measure on, far more than
// the clearing). A buffer of LARGE_BLOCK or more is therefore mapped with its
// pages present (fw::mapPresentPages). Smaller blocks go to malloc as before.
//
// The functions are installed while the core is loaded, before anything can
// have asked SDL for memory, and only if SDL has handed out none yet.
// Builds with a sanitizer (KRSHELL_SANITIZED, set by the build) keep SDL's
// own allocator, so that its leak and bounds checks see every buffer.
#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "framework/core/PresentPages.h"

namespace fw {
namespace {

#ifdef KRSHELL_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr std::size_t LARGE_BLOCK = 256 * 1024;
constexpr std::size_t PAGE = 4096;

// In front of every block: how many bytes the caller asked for, and how many
// were mapped (0: the block came from malloc). Sixteen bytes keep malloc's
// alignment.
struct alignas(16) Header {
    std::size_t size;
    std::size_t mapped;
};

void* fromHeader(Header* header, std::size_t size, std::size_t mapped) {
    header->size = size;
    header->mapped = mapped;
    return header + 1;
}

Header* headerOf(void* block) {
    return static_cast<Header*>(block) - 1;
}

void* allocate(std::size_t size) {
    if (size > SIZE_MAX - sizeof(Header) - PAGE) return nullptr;
    if (size < LARGE_BLOCK) {
        auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
        return header != nullptr ? fromHeader(header, size, 0) : nullptr;
    }
    const std::size_t length = (sizeof(Header) + size + PAGE - 1) / PAGE * PAGE;
    void* mapped = mapPresentPages(length);
    if (mapped == nullptr) return nullptr;
    return fromHeader(static_cast<Header*>(mapped), size, length);
}

void release(void* block) {
    if (block == nullptr) return;
    Header* header = headerOf(block);
    if (header->mapped != 0) {
        unmapPresentPages(header, header->mapped);
    } else {
        std::free(header);
    }
}

void* sdlMalloc(std::size_t size) {
    return allocate(size);
}

void* sdlCalloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    const std::size_t total = count * size;
    void* block = allocate(total);
    // Mapped pages come zeroed.
    if (block != nullptr && headerOf(block)->mapped == 0) std::memset(block, 0, total);
    return block;
}

void* sdlRealloc(void* block, std::size_t size) {
    if (block == nullptr) return allocate(size);
    Header* header = headerOf(block);
    if (header->mapped == 0 && size < LARGE_BLOCK) {
        auto* moved = static_cast<Header*>(std::realloc(header, sizeof(Header) + size));
        return moved != nullptr ? fromHeader(moved, size, 0) : nullptr;
    }
    void* grown = allocate(size);
    if (grown == nullptr) return nullptr;
    std::memcpy(grown, block, std::min(header->size, size));
    release(block);
    return grown;
}

void sdlFree(void* block) {
    release(block);
}

[[maybe_unused]] const bool g_installed = [] {
    if (kSanitized || SDL_GetNumAllocations() != 0) return false;
    return SDL_SetMemoryFunctions(sdlMalloc, sdlCalloc, sdlRealloc, sdlFree) == 0;
}();

}  // namespace
}  // namespace fw
