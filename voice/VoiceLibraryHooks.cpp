/*
 * Installs the voice library's log hook and main-thread dispatcher once per process, and posts
 * tasks to the framework's render thread.
 */
#include "voice/VoiceLibraryHooks.h"

#include <mutex>
#include <string>

#include "framework/core/Log.h"
#include "framework/gfx/Application.h"
#include "mumble/Hooks.h"

namespace {

constexpr const char* kTag = "VoiceLibraryHooks";

void forwardLogLine(int level, std::string_view tag, std::string_view message) {
    // Levels at or below LOG_ERROR become errors, LOG_INFO a plain log line, and every other level
    // a debug line.
    if (level <= mumble::LOG_ERROR) {
        fw::Log::error(tag, message);
    } else if (level == mumble::LOG_INFO) {
        fw::Log::log(tag, message);
    } else {
        fw::Log::debug(tag, message);
    }
}

}  // namespace

void VoiceLibraryHooks::install() {
    static std::once_flag once;
    // call_once installs exactly once even when first calls race; the dispatcher ignores
    // postToRenderThread's result, so a dropped task is only logged.
    std::call_once(once, [] {
        mumble::setLogHook(&forwardLogLine);
        mumble::setMainThreadDispatcher([](std::function<void()> task) { postToRenderThread(std::move(task)); });
    });
}

bool VoiceLibraryHooks::postToRenderThread(std::function<void()> task) {
    fw::Application* application = fw::Application::current();
    if (application == nullptr) {
        fw::Log::error(kTag, "no running application: a voice task was dropped");
        return false;
    }
    application->postRunnable(std::move(task));
    return true;
}
