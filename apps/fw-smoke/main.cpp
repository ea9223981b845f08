// fw-smoke: shows the smoke scene in a window (or offscreen without a
// display). Options:
//   --window | --offscreen     force the display mode
//   --screenshot FILE          save frame N (see --frames) as PNG and exit
//   --frames N                 frames to run (default: until closed; 3 with --screenshot)
//   --assets DIR               the packaged assets (fonts/)
//   --image FILE               the PNG to draw
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "SmokeScene.h"
#include "framework/core/Files.h"
#include "framework/core/Log.h"
#include "framework/gfx/Application.h"
#include "framework/gfx/Graphics.h"

int main(int argc, char** argv) {
    fw::ApplicationConfiguration config;
    config.title = "fw-smoke";
    std::string screenshot;
    long frames = 0;
    std::string assets = FW_SMOKE_ASSETS;
    std::string image = FW_SMOKE_IMAGE;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--window") {
            config.display = fw::DisplayMode::Window;
        } else if (arg == "--offscreen") {
            config.display = fw::DisplayMode::Offscreen;
        } else if (arg == "--screenshot" && hasValue) {
            screenshot = argv[++i];
        } else if (arg == "--frames" && hasValue) {
            frames = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--assets" && hasValue) {
            assets = argv[++i];
        } else if (arg == "--image" && hasValue) {
            image = argv[++i];
        } else {
            std::cerr << "usage: fw-smoke [--window|--offscreen] [--screenshot FILE] "
                         "[--frames N] [--assets DIR] [--image FILE]\n";
            return 2;
        }
    }
    if (!screenshot.empty() && frames <= 0) frames = 3;
    config.maxFrames = frames;
    fw::FileHandle::setAssetRoot(assets);

    SmokeScene scene(fw::FileHandle::absolute(image), screenshot, frames);
    fw::Application app(scene, config);
    app.start();
    if (app.getGraphics() == nullptr) {
        fw::Log::error("fw-smoke", "no display");
        return 1;
    }
    fw::Log::log("fw-smoke", "drawing with the " + app.getGraphics()->getRendererName() +
                                 " renderer");
    app.run();
    return scene.exitCode();
}
