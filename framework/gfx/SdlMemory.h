#pragma once

namespace fw {

// Whether SDL's allocations go through the framework's functions, which map
// large pixel buffers with their pages present (off in sanitizer builds).
bool sdlMemoryInstalled();

}  // namespace fw
