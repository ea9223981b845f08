#pragma once

// SDL_image, loaded on first use instead of with the process.
//
// The launcher decodes its first image on a helper thread while the render
// thread opens the window, but a library linked to the process is loaded,
// with all it links (the TIFF, JPEG, WebP decoders and theirs), before main
// runs, on the one thread there is then. Loaded here, it costs the start
// nothing: the first decode takes it in, off the render thread.

#include <SDL.h>
#include <SDL_image.h>

#include <string>

namespace fw::image {

// The functions the framework calls, or null with `error` saying why the
// library could not be loaded. Loaded once, for the life of the process;
// safe from any thread.
struct Library {
    decltype(&IMG_Init) init = nullptr;
    decltype(&IMG_Load_RW) loadRw = nullptr;
    decltype(&IMG_SavePNG) savePng = nullptr;
    std::string error;

    bool loaded() const { return error.empty(); }
};

const Library& library();

}  // namespace fw::image
