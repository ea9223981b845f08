/*
 * Runs frames of a headless iOS-type application on the calling thread until a condition holds or
 * time runs out.
 */
#include "tests/voice/support/RenderLoop.h"

#include <thread>

namespace krtest {
namespace {

fw::ApplicationConfiguration headlessIos() {
    fw::ApplicationConfiguration config;
    config.type = fw::ApplicationType::iOS;
    config.display = fw::DisplayMode::None;
    return config;
}

}  // namespace

bool runFramesUntil(fw::Application& application, const std::function<bool()>& done,
                    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // The condition is checked before the deadline, so a condition that already holds returns
        // true without running a frame.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        application.runFrame(0.016f);
        // Each step runs one 16 ms frame and then pauses 5 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void runFramesFor(fw::Application& application, std::chrono::milliseconds duration) {
    runFramesUntil(application, [] { return false; }, duration);
}

// listener_ is declared before application_, so it is constructed first and is ready when
// application_ is built with it.
RenderLoop::RenderLoop() : application_(listener_, headlessIos()) { application_.start(); }

}  // namespace krtest
