/*
 * Loads SDL_image at run time with dlopen and resolves three of its functions into a Library;
 * library() builds that Library once, in a function-local static whose initialization C++ makes
 * thread-safe, and every later call returns the same object.
 */
#include "framework/gfx/ImageLibrary.h"

#include <dlfcn.h>

namespace fw::image {
namespace {

// Only the first missing symbol's message is kept; later misses leave it.
template <typename Function>
void resolve(void* handle, const char* name, Function& function, std::string& error) {
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    if (function == nullptr && error.empty())
        error = std::string(KRSHELL_SDL_IMAGE) + ": no " + name;
}

Library open() {
    Library library;
    // Never closed: textures may be decoded until the process ends.
    void* handle = ::dlopen(KRSHELL_SDL_IMAGE, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        library.error = why != nullptr ? why : std::string("cannot load ") + KRSHELL_SDL_IMAGE;
        return library;
    }
    resolve(handle, "IMG_Init", library.init, library.error);
    resolve(handle, "IMG_Load_RW", library.loadRw, library.error);
    resolve(handle, "IMG_SavePNG", library.savePng, library.error);
    // The decoders start once, before any thread decodes.
    if (library.loaded()) library.init(IMG_INIT_PNG | IMG_INIT_JPG);
    return library;
}

}  // namespace

const Library& library() {
    static const Library loaded = open();
    return loaded;
}

}  // namespace fw::image
