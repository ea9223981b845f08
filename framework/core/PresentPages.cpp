#include "framework/core/PresentPages.h"

#include <sys/mman.h>

namespace fw {

void* mapPresentPages(std::size_t size) {
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return mapped != MAP_FAILED ? mapped : nullptr;
}

void unmapPresentPages(void* block, std::size_t size) {
    if (block != nullptr) ::munmap(block, size);
}

}  // namespace fw
