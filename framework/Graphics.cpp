#include "framework/Graphics.h"

namespace fw {

// Replaced by the SDL display once drawing lands; until then every mode runs
// without graphics.
std::unique_ptr<Graphics> Graphics::create(const ApplicationConfiguration&) {
    return nullptr;
}

}  // namespace fw
