// Connects the voice-chat library (mumble/) to the launcher's framework:
//  - the library's log lines go to the framework log, at their level;
//  - the library's main-thread dispatcher is the framework's render thread
//    (fw::Application::postRunnable): on iOS the render thread is the
//    platform's main thread, and the simulated iOS host and the desktop
//    follow it, so every "main thread" call of the library runs there.
//
// install() is called by the voice classes before they first use the
// library; the first call installs, later calls do nothing. Any thread.
#pragma once

#include <functional>

class VoiceLibraryHooks {
public:
    VoiceLibraryHooks() = delete;

    static void install();

    // Runs `task` on the render thread before the next frame. Without a
    // running framework application the task is dropped (logged) and the
    // result is false. Any thread.
    static bool postToRenderThread(std::function<void()> task);
};
