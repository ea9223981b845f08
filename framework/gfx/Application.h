// The application: the frame loop, the render thread, posted tasks, the app
// type and exit.
//
// One Application is current per process (Application::current()). run()
// calls the listener's create() and then renders frames until exit() is
// called, the window is closed, the process receives SIGTERM or SIGINT, or
// the configured frame limit is reached; then the listener is paused and
// disposed.
// Tests drive it frame by frame with start() and runFrame().
//
// Threads: postRunnable() may be called from any thread; the task runs on
// the render thread, in posting order: at once while run() waits for the
// next frame, else before the next frame. Everything else is render thread
// only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "framework/core/TaskQueue.h"
#include "framework/gfx/ApplicationListener.h"

namespace fw {

enum class ApplicationType { Android, Desktop, HeadlessDesktop, iOS };

const char* applicationTypeName(ApplicationType type);

// How the application shows its frames.
enum class DisplayMode {
    Auto,       // a window when a display is reachable, else offscreen
    Window,     // an SDL window with the accelerated renderer
    Offscreen,  // the software renderer on a surface; nothing on screen
    None,       // no graphics at all (services only)
};

struct ApplicationConfiguration {
    std::string title = "krshell";
    int width = 800;
    int height = 452;
    ApplicationType type = ApplicationType::Desktop;
    DisplayMode display = DisplayMode::Auto;
    bool resizable = true;
    bool useAccelerometer = true;
    bool statusBarHidden = false;
    int framesPerSecond = 60;
    // Stop after this many frames (0: no limit).
    std::int64_t maxFrames = 0;
};

class Graphics;
class Input;

class Application {
  public:
    Application(ApplicationListener& listener, ApplicationConfiguration config);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The application that is running in this process, or nullptr.
    static Application* current();

    ApplicationType getType() const { return config_.type; }
    const ApplicationConfiguration& getConfiguration() const { return config_; }

    // Runs a task on the render thread: at once while run() waits between
    // frames, else before the next frame. Any thread.
    void postRunnable(std::function<void()> task);

    // Asks the loop to end after the current frame. Any thread.
    void exit() { exitRequested_.store(true, std::memory_order_release); }
    bool isExitRequested() const { return exitRequested_.load(std::memory_order_acquire); }

    // Blocks running the frame loop: start(), frames, then dispose().
    int run();

    // Step by step: start() opens the graphics and calls create() and
    // resize(); runFrame() runs the posted tasks and renders one frame.
    void start();
    void runFrame(float delta);
    void pause();
    void resume();
    void resize(int width, int height);
    void dispose();

    int getWidth() const;
    int getHeight() const;
    float getDeltaTime() const { return delta_; }
    std::int64_t getFrameId() const { return frameId_; }

    // Null when the display mode is None.
    Graphics* getGraphics() const { return graphics_.get(); }
    Input& getInput() const { return *input_; }

    bool isRenderThread() const { return std::this_thread::get_id() == renderThread_; }

    // Runs the posted tasks now; used by runFrame(). Render thread.
    void runPostedTasks();

  private:
    ApplicationListener& listener_;
    ApplicationConfiguration config_;
    std::unique_ptr<Graphics> graphics_;
    std::unique_ptr<Input> input_;
    std::thread::id renderThread_;
    std::atomic<bool> exitRequested_{false};
    bool started_ = false;
    bool disposed_ = false;
    bool paused_ = false;
    float delta_ = 0.0f;
    std::int64_t frameId_ = 0;

    TaskQueue tasks_;
    // Loads the image decoders while the window opens (start()).
    std::jthread decoders_;
};

}  // namespace fw
