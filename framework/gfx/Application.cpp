#include "framework/gfx/Application.h"

#include <csignal>
#include <utility>

#include "framework/core/Log.h"
#include "framework/gfx/Graphics.h"
#include "framework/gfx/ImageLibrary.h"
#include "framework/gfx/Input.h"

namespace fw {
namespace {
std::atomic<Application*> g_current{nullptr};

// Set by SIGTERM or SIGINT while run() is on: the loop then ends as it does
// for a closed window, so the listener is paused and disposed and keeps
// what it must keep. Without it, an offscreen run (no window, so no SDL
// handler) would die where it stood.
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void onStopSignal(int) {
    g_stopSignal = 1;
}

// Installs onStopSignal for SIGTERM and SIGINT for its lifetime.
class StopSignals {
  public:
    StopSignals() {
        g_stopSignal = 0;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, &previousTerm_);
        sigaction(SIGINT, &action, &previousInt_);
    }
    ~StopSignals() {
        sigaction(SIGTERM, &previousTerm_, nullptr);
        sigaction(SIGINT, &previousInt_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    struct sigaction previousTerm_ {};
    struct sigaction previousInt_ {};
};

}  // namespace

const char* applicationTypeName(ApplicationType type) {
    switch (type) {
        case ApplicationType::Android:
            return "Android";
        case ApplicationType::Desktop:
            return "Desktop";
        case ApplicationType::HeadlessDesktop:
            return "HeadlessDesktop";
        case ApplicationType::iOS:
            return "iOS";
    }
    return "?";
}

Application::Application(ApplicationListener& listener, ApplicationConfiguration config)
    : listener_(listener),
      config_(std::move(config)),
      input_(std::make_unique<Input>()),
      renderThread_(std::this_thread::get_id()) {
    g_current.store(this, std::memory_order_release);
}

Application::~Application() {
    Application* self = this;
    g_current.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

Application* Application::current() {
    return g_current.load(std::memory_order_acquire);
}

void Application::postRunnable(std::function<void()> task) {
    tasks_.post(std::move(task));
}

void Application::runPostedTasks() {
    tasks_.runQueued();
}

int Application::getWidth() const {
    return graphics_ ? graphics_->getWidth() : config_.width;
}
int Application::getHeight() const {
    return graphics_ ? graphics_->getHeight() : config_.height;
}

void Application::start() {
    if (started_) return;
    started_ = true;
    renderThread_ = std::this_thread::get_id();
    g_current.store(this, std::memory_order_release);
    // The first screen's images are decoded on helper threads as soon as it
    // is made; the decoders are ready by then.
    decoders_ = std::jthread([] { image::library(); });
    graphics_ = Graphics::create(config_);
    listener_.create();
    listener_.resize(getWidth(), getHeight());
}

void Application::runFrame(float delta) {
    if (!started_) start();
    delta_ = delta;
    if (graphics_ && !graphics_->pollEvents(*this, *input_)) exit();
    runPostedTasks();
    if (graphics_) graphics_->beginFrame();
    listener_.render();
    if (graphics_) graphics_->endFrame();
    ++frameId_;
}

void Application::pause() {
    if (paused_) return;
    paused_ = true;
    listener_.pause();
}

void Application::resume() {
    if (!paused_) return;
    paused_ = false;
    listener_.resume();
}

void Application::resize(int width, int height) {
    listener_.resize(width, height);
}

void Application::dispose() {
    if (!started_ || disposed_) return;
    disposed_ = true;
    listener_.pause();
    listener_.dispose();
    graphics_.reset();
}

int Application::run() {
    using Clock = std::chrono::steady_clock;
    start();
    const StopSignals stopSignals;
    const auto frameTime = std::chrono::nanoseconds(
        config_.framesPerSecond > 0 ? 1'000'000'000LL / config_.framesPerSecond : 0);
    auto last = Clock::now();
    auto next = last;
    while (!isExitRequested() && g_stopSignal == 0) {
        const auto now = Clock::now();
        const float delta = std::chrono::duration<float>(now - last).count();
        last = now;
        runFrame(delta);
        // Start-up ends here; the log line lets a run be timed from outside.
        if (frameId_ == 1) Log::log("Application", "first frame drawn");
        if (config_.maxFrames > 0 && frameId_ >= config_.maxFrames) break;
        next += frameTime;
        if (next <= Clock::now()) {
            next = Clock::now();
            continue;
        }
        // Until the next frame is due, tasks posted from other threads run
        // as they arrive: an answer moves the boot (or a module) on at once
        // instead of waiting for the frame. Tasks that keep posting more
        // never hold the frame back.
        while (Clock::now() < next && tasks_.waitUntil(next) && !isExitRequested() &&
               g_stopSignal == 0) {
            runPostedTasks();
        }
    }
    dispose();
    return 0;
}

}  // namespace fw
