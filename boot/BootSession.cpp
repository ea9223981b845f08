/*
 * Carries work from other threads onto the render thread through the framework's runnable queue.
 * Each post is tagged with a boot pass. It runs only while that pass still has a live screen;
 * otherwise its cleanup runs.
 */
#include "boot/BootSession.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "boot/PartFiles.h"
#include "boot/ScreenClass.h"
#include "framework/gfx/Application.h"

std::shared_ptr<BootSession> BootSession::create(ScreenClass& screen) {
    return std::shared_ptr<BootSession>(new BootSession(screen));
}

void BootSession::post(std::uint64_t pass, Task task, Discard discard) {
    fw::Application* app = fw::Application::current();
    // Without an application nothing will ever run the task, so the cleanup runs at once, on the
    // calling thread.
    if (app == nullptr) {
        if (discard) discard();
        return;
    }
    // The captured shared pointer keeps the session alive until the runnable has run, even after
    // the screen detaches.
    app->postRunnable([self = shared_from_this(), pass, task = std::move(task),
                       discard = std::move(discard)] {
        if (ScreenClass* screen = self->screenFor(pass)) {
            task(*screen);
            // The boot goes on at once rather than at the next frame.
            if (self->screenFor(pass) == screen) screen->advance();
        } else if (discard) {
            discard();
        }
    });
}

void BootSession::post(BootResult result) {
    const std::uint64_t pass = result.pass;
    // Both callbacks need the result, and std::function needs copyable callables, so the result is
    // shared; only one of the two ever runs.
    auto shared = std::make_shared<BootResult>(std::move(result));
    post(
        pass, [shared](ScreenClass& screen) { screen.fold(*shared); },
        [shared] { PartFiles::remove(shared->partPath); });
}
