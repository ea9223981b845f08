// The framework's render thread for the voice tests: an application without
// graphics, started on the test's thread, whose frames the test runs while it
// waits. The voice library's main-thread tasks and the voice events run in
// these frames.
#pragma once

#include <chrono>
#include <functional>

#include "framework/gfx/Application.h"
#include "framework/gfx/ApplicationListener.h"

namespace krtest {

// Runs frames (with short pauses) until `done` holds or `timeout` passed;
// returns `done()`.
bool runFramesUntil(fw::Application& application, const std::function<bool()>& done,
                    std::chrono::milliseconds timeout);
void runFramesFor(fw::Application& application, std::chrono::milliseconds duration);

class RenderLoop {
public:
    RenderLoop();

    fw::Application& application() { return application_; }
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        return runFramesUntil(application_, done, timeout);
    }
    void runFor(std::chrono::milliseconds duration) { runFramesFor(application_, duration); }

private:
    fw::ApplicationListener listener_;
    fw::Application application_;
};

}  // namespace krtest
