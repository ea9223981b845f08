// The smoke program in a real window (SDL's accelerated renderer on an X
// server of its own, Xvfb) draws the same frame as offscreen (the software
// renderer), within a tolerance.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "framework/gfx/Actor.h"
#include "framework/gfx/Application.h"
#include "framework/gfx/ClickListener.h"
#include "framework/gfx/Graphics.h"
#include "framework/gfx/Input.h"
#include "framework/gfx/Pixmap.h"
#include "framework/gfx/Stage.h"
#include "framework/gfx/StretchViewport.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

// The process's own environment, copied by spawn() into each child's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns the first executable file called `name` in PATH. /usr/bin and /bin are searched last as
// a fallback. Returns an empty string when nothing is found.
std::string findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    dirs += ":/usr/bin:/bin";
    std::size_t start = 0;
    // The `<=` bound still visits the empty segment after a trailing colon. Clamping `npos` to the
    // size makes the last segment run to the end of the string.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (!candidate.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// Starts `argv` with `env` added to this process's environment (a value of
// "" removes the variable) and its output in `log`; -1 on failure.
pid_t spawn(const std::vector<std::string>& argv,
            const std::vector<std::pair<std::string, std::string>>& env, const fs::path& log) {
    // Parent entries are copied except those starting with "NAME=" for a name listed in `env`.
    // Then only the non-empty overrides are appended. For example, {"DISPLAY", ""} drops DISPLAY
    // completely.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : env) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) environment.push_back(entry);
    }
    for (const auto& [name, value] : env) {
        if (!value.empty()) environment.push_back(name + "=" + value);
    }
    std::vector<char*> args;
    // posix_spawn takes non-const `char*` arrays. The pointers stay valid because `argv` and
    // `environment` outlive the call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in order. stdout is opened onto the log in append mode first, and then
    // stderr is duplicated from it, so both streams land in the same file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // Plain posix_spawn does not search PATH, so `args[0]` must already be a full path, which is
    // why callers use findInPath. Any non-zero return code becomes -1.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits at most `timeout` for `pid` to end; its exit code, or -1.
int waitExit(pid_t pid, std::chrono::milliseconds timeout) {
    // Polls with WNOHANG every 20 ms. A child killed by a signal, a waitpid error and a timeout
    // all give -1. After a timeout the child is still running, and the caller must stop it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

void stop(pid_t pid) {
    // Skipping pid values of 0 and below avoids kill() signalling the whole process group (0) or
    // every process the user may signal (-1).
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // The child gets 5 s to end after SIGTERM. After that it is killed outright and reaped with a
    // blocking wait.
    if (waitExit(pid, 5s) == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// An X server on a display number nobody uses, stopped at the end of scope.
class Xvfb {
public:
    explicit Xvfb(const fs::path& log) {
        const std::string xvfb = findInPath("Xvfb");
        if (xvfb.empty()) return;
        // Display numbers 91 to 139 are tried in turn. Any number with a lock file or a socket is
        // skipped, and the loop stops as soon as one server is up. If Xvfb is missing or a spawn
        // fails, `pid_` stays -1 and running() is false.
        for (int n = 91; n < 140 && pid_ <= 0; ++n) {
            if (fs::exists(krtest::numbered("/tmp/.X", n) + "-lock") ||
                fs::exists(krtest::numbered("/tmp/.X11-unix/X", n))) {
                continue;
            }
            const pid_t pid = spawn({xvfb, krtest::numbered(":", n), "-screen", "0", "1024x768x24",
                                     "-nolisten", "tcp"},
                                    {}, log);
            if (pid <= 0) return;
            // Ready once its socket exists; gone early if the number was taken.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < deadline) {
                if (fs::exists(krtest::numbered("/tmp/.X11-unix/X", n))) break;
                int status = 0;
                // A child that has already exited ends the wait at once, rather than after the
                // full 10 s.
                if (::waitpid(pid, &status, WNOHANG) == pid) break;
                std::this_thread::sleep_for(20ms);
            }
            // `kill(pid, 0)` sends nothing. It only checks that the process still exists, so the
            // socket must belong to a live server.
            if (fs::exists(krtest::numbered("/tmp/.X11-unix/X", n)) && ::kill(pid, 0) == 0) {
                pid_ = pid;
                display_ = krtest::numbered(":", n);
            } else {
                stop(pid);
            }
        }
    }
    // The destructor stops the server. Copying is deleted so that exactly one object stops a given
    // pid.
    ~Xvfb() { stop(pid_); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    static bool available() { return !findInPath("Xvfb").empty(); }
    bool running() const { return pid_ > 0; }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(SmokeWindow, WindowFrameMatchesTheOffscreenFrame) {
    if (!Xvfb::available()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    krtest::TempDir dir;
    Xvfb server(dir / "xvfb.log");
    ASSERT_TRUE(server.running()) << "Xvfb did not start; see " << (dir / "xvfb.log");

    // The path of the smoke program comes from the FW_SMOKE_PATH compile-time macro.
    const std::string smoke = FW_SMOKE_PATH;
    const fs::path windowShot = dir / "window.png";
    const fs::path offscreenShot = dir / "offscreen.png";
    // The window run sees only the private server. DISPLAY points at it, WAYLAND_DISPLAY is
    // removed by its empty value, and SDL is forced onto its X11 driver.
    const pid_t window = spawn({smoke, "--window", "--screenshot", windowShot, "--frames", "5"},
                               {{"DISPLAY", server.display()}, {"WAYLAND_DISPLAY", ""},
                                {"SDL_VIDEODRIVER", "x11"}},
                               dir / "window.log");
    ASSERT_GT(window, 0);
    const int windowExit = waitExit(window, 60s);
    // A run that timed out is stopped so it does not outlive the test. The assert below then fails
    // with the run's log.
    if (windowExit == -1) stop(window);
    ASSERT_EQ(windowExit, 0) << krtest::readFile(dir / "window.log");
    // The window run's log must mention "renderer".
    EXPECT_NE(krtest::readFile(dir / "window.log").find("renderer"), std::string::npos);

    const pid_t offscreen =
        spawn({smoke, "--offscreen", "--screenshot", offscreenShot, "--frames", "5"},
              {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, dir / "offscreen.log");
    ASSERT_GT(offscreen, 0);
    const int offscreenExit = waitExit(offscreen, 60s);
    if (offscreenExit == -1) stop(offscreen);
    ASSERT_EQ(offscreenExit, 0) << krtest::readFile(dir / "offscreen.log");

    auto a = fw::Pixmap::load(fw::FileHandle::absolute(windowShot.string()));
    auto b = fw::Pixmap::load(fw::FileHandle::absolute(offscreenShot.string()));
    ASSERT_TRUE(a.isOk()) << a.error();
    ASSERT_TRUE(b.isOk()) << b.error();
    ASSERT_EQ(a->getWidth(), 800);
    ASSERT_EQ(a->getHeight(), 452);
    ASSERT_EQ(b->getWidth(), 800);
    ASSERT_EQ(b->getHeight(), 452);

    // The renderers differ in filtering and at blended edges: most pixels
    // agree closely, and none of the picture is missing in either.
    long close = 0;
    double total = 0;
    const long pixels = 800L * 452L;
    for (int y = 0; y < 452; ++y) {
        for (int x = 0; x < 800; ++x) {
            // The three high bytes are compared channel by channel, and the low byte is left out.
            // `worst` is the largest channel difference, and `total` sums every channel
            // difference.
            const std::uint32_t p = a->getPixel(x, y);
            const std::uint32_t q = b->getPixel(x, y);
            int worst = 0;
            for (int shift : {24, 16, 8}) {
                const int d = std::abs(static_cast<int>((p >> shift) & 0xFF) -
                                       static_cast<int>((q >> shift) & 0xFF));
                worst = std::max(worst, d);
                total += d;
            }
            // A pixel counts as close when no compared channel differs by more than 8.
            if (worst <= 8) ++close;
        }
    }
    const double closeShare = static_cast<double>(close) / static_cast<double>(pixels);
    // Of the 800 x 452 = 361600 pixels, more than 97 % (about 350752) must be close. The mean
    // difference is taken over all 1084800 channel values and must stay under 2.0.
    const double meanDifference = total / (3.0 * static_cast<double>(pixels));
    EXPECT_GT(closeShare, 0.97) << "window " << windowShot << " vs offscreen " << offscreenShot;
    EXPECT_LT(meanDifference, 2.0);
    if (HasFailure()) {
        // Keep the pictures for a look.
        const fs::path keep = fs::temp_directory_path() / "fw-smoke-mismatch";
        fs::create_directories(keep);
        fs::copy_file(windowShot, keep / "window.png", fs::copy_options::overwrite_existing);
        fs::copy_file(offscreenShot, keep / "offscreen.png", fs::copy_options::overwrite_existing);
        ADD_FAILURE() << "screenshots kept in " << keep;
    }
}

// Window events arrive through the application's frame: a click on a stage
// actor, a resize, and closing the window ends the loop.
TEST(SmokeWindow, WindowEventsReachTheApplication) {
    if (!Xvfb::available()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    krtest::TempDir dir;
    Xvfb server(dir / "xvfb.log");
    ASSERT_TRUE(server.running());
    ::setenv("DISPLAY", server.display().c_str(), 1);

    // Records the most recent size the application reported, so the start-up size and the later
    // resize can be checked.
    struct Listener : fw::ApplicationListener {
        void resize(int width, int height) override {
            lastWidth = width;
            lastHeight = height;
        }
        int lastWidth = 0;
        int lastHeight = 0;
    } listener;
    fw::ApplicationConfiguration config;
    config.display = fw::DisplayMode::Window;
    fw::Application app(listener, config);
    app.start();
    ASSERT_NE(app.getGraphics(), nullptr);
    EXPECT_EQ(app.getGraphics()->getDisplayMode(), fw::DisplayMode::Window);
    EXPECT_EQ(app.getWidth(), 800);
    // start() has already reported the initial 800-wide size to the listener.
    EXPECT_EQ(listener.lastWidth, 800);

    fw::StretchViewport viewport(800, 452);
    viewport.update(800, 452, true);
    fw::Stage stage(viewport);
    int clicks = 0;
    auto area = std::make_shared<fw::Actor>();
    area->setBounds(100, 100, 50, 50);
    area->addListener(std::make_shared<fw::ClickListener>(
        [&clicks](fw::InputEvent&, float, float) { ++clicks; }));
    stage.addActor(area);
    app.getInput().setInputProcessor(&stage);

    // Queues a left mouse-button event for the window that currently has mouse focus. The event is
    // handled in the next runFrame.
    auto push = [](Uint32 type, int x, int y) {
        SDL_Event e{};
        e.type = type;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
        e.button.windowID = SDL_GetWindowID(SDL_GetMouseFocus());
        SDL_PushEvent(&e);
    };
    // World (120, 120) is pixel (120, 451 - 120) on an 800 x 452 window.
    push(SDL_MOUSEBUTTONDOWN, 120, 331);
    // The release at (121, 330) is world (121, 121), still inside the actor's 100..150 square, so
    // the press and release make one click.
    push(SDL_MOUSEBUTTONUP, 121, 330);
    app.runFrame(0.016f);
    EXPECT_EQ(clicks, 1);
    push(SDL_MOUSEBUTTONDOWN, 120, 331);
    // The release at (400, 40) is world (400, 411), outside the actor, so this press and release
    // add no click.
    push(SDL_MOUSEBUTTONUP, 400, 40);
    app.runFrame(0.016f);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(app.isExitRequested());

    // Resizing the window resizes the listener and the drawing viewport.
    SDL_Window* window = SDL_GetWindowFromID(1);
    ASSERT_NE(window, nullptr);
    SDL_SetWindowSize(window, 400, 226);
    // The resize arrives asynchronously. Up to 100 frames, with a 20 ms sleep after each, run
    // until the listener sees the new width.
    for (int i = 0; i < 100 && listener.lastWidth != 400; ++i) {
        app.runFrame(0.016f);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(listener.lastWidth, 400);
    EXPECT_EQ(listener.lastHeight, 226);
    EXPECT_EQ(app.getGraphics()->getViewportWidth(), 400);

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // A quit event, the one SDL sends when a window is closed, makes the frame request an exit.
    SDL_PushEvent(&quit);
    app.runFrame(0.016f);
    EXPECT_TRUE(app.isExitRequested());
    // The stage is a local object, so it is detached from the input before the application is
    // disposed.
    app.getInput().setInputProcessor(nullptr);
    app.dispose();
    ::unsetenv("DISPLAY");
}

}  // namespace
