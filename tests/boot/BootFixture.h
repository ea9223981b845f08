// The boot's test bench: a launcher as a host starts it (ShellInfo, the root
// game object, an offscreen framework application of a chosen type) driven
// frame by frame, an nginx serving HTTPS on loopback for the download
// server, and a fresh device per test (working directory, preference stores,
// packaged assets with a test "config.json").
//
// The nginx is shared by the tests of one suite; each test serves its files
// under a folder of its own (serve()). Screenshots go to
// test-artifacts/boot/ in the build folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/ScreenClass.h"
#include "framework/gfx/Application.h"
#include "framework/gfx/Screen.h"
#include "host/ActionResolverInterface.h"
#include "host/ShellInfo.h"
#include "host/app/BaseScreen.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

namespace boottest {

// The host services of iOS and of the other platforms, as far as the boot
// uses them.
class FakeHost : public ActionResolverInterface {
public:
    bool finishUpdateApp() override { return finished; }
    std::optional<std::string> getAPKVersion() override { return apkVersion; }
    std::optional<std::string> getAbsPath() override { return std::nullopt; }
    std::string getHWID() override { return "HWID"; }
    std::shared_ptr<fw::Screen> loadGame(const std::string& path,
                                         const std::string& entryName) override {
        loads.emplace_back(path, entryName);
        return lobby;
    }
    void updateApp() override { ++updates; }

    bool finished = false;
    std::optional<std::string> apkVersion;
    int updates = 0;
    std::vector<std::pair<std::string, std::string>> loads;
    // What loadGame returns.
    std::shared_ptr<fw::Screen> lobby;
};

// A screen that only counts its frames: the lobby of tests that do not load
// a real module.
class StubLobby : public fw::Screen {
public:
    void render(float) override { ++frames; }
    int frames = 0;
};

// One shell file list entry and the bytes of its file.
struct ServedFile {
    std::string fileName;  // as in the list ("%20" for a space)
    std::string content;
};

std::string md5Hex(const std::string& bytes);

class BootTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // --- The download server -----------------------------------------------
    static krtest::NginxServer& server() { return *server_; }
    // The URL of `path` below this test's folder on the server.
    std::string url(const std::string& path) const;
    // The path part of url(path), as the server's access log shows it.
    std::string urlPath(const std::string& path) const { return "/" + testFolder_ + path; }
    // Where the server's file for `path` below this test's folder lies.
    std::filesystem::path servedPath(const std::string& path) const;
    // Writes `content` at `path` below this test's folder on the server.
    void serve(const std::string& path, const std::string& content) const;
    // Serves `files` and their list (with `date`, if any) in the platform
    // folder ("dshell/", "ishell/", "shell/") of the package server.
    void serveShellFiles(const std::string& platformFolder, const std::vector<ServedFile>& files,
                         std::optional<long long> date = 1) const;
    // The list text for `files` with their true MD5s.
    static std::string listText(const std::vector<ServedFile>& files,
                                std::optional<long long> date);

    // Writes the packaged "config.json" with these endpoints; a missing one
    // is left out. `packageUrl` defaults to url("pkg/").
    void writeConfig(const std::string& versionUrl, const std::string& queryUrl,
                     std::optional<std::string> packageUrl = std::nullopt,
                     const std::string& extraMember = "") const;
    // A config.json for a version answer of `versionBody` and a query text of
    // "qs-1", everything served by nginx.
    void serveVersion(const std::string& versionBody) const;
    // nginx's access log once `ready` says it holds what the test looks for
    // (nginx writes a line when it has sent the whole answer, which can be
    // after the launcher has acted on it), or as it is after 5 s.
    std::string accessLogWhen(const std::function<bool(const std::string&)>& ready) const;
    std::string accessLogWith(const std::string& fragment) const {
        return accessLogWhen(
            [&](const std::string& log) { return log.find(fragment) != std::string::npos; });
    }

    // --- The launcher -------------------------------------------------------
    // Starts the application: iOS (with `host` as the host services and a
    // sandbox storage root), desktop (its own host unless `useFakeHost`) or
    // another type (with `host`). The first frame has not run yet.
    void startApp(fw::ApplicationType type, bool useFakeHost = true);
    ScreenClass& screen() { return *screen_; }
    ShellStatus status() const { return screen_->currentStatus.load(); }
    void frame();
    // Puts the boot in `state` by hand: a new pass first (as resume() starts
    // one), so that answers to what the boot already sent (the version check
    // goes out as the screen is shown) are not taken in.
    void jumpTo(ShellStatus state);
    // Runs frames until `done` is true; false after `limit` or 3000 frames.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool runUntilStatus(ShellStatus status);
    // Like runUntil(), but tests `done` before each frame: the next frame is
    // the first to see what made it true.
    bool runUntilBeforeFrame(const std::function<bool()>& done);
    // Presses and releases at a point of the virtual screen (800 x 452, y up).
    void tap(float x, float y);
    // The message shown, if any.
    std::optional<std::string> message() const;
    // Writes the current frame to test-artifacts/boot/<name>.png.
    void screenshot(const std::string& name);

    // The device's shell directory and files.
    std::filesystem::path shellPath(const std::string& relative) const;

    krtest::TempDir temp_;
    std::filesystem::path workDir_;
    std::filesystem::path assetsDir_;
    FakeHost host_;
    ShellInfo shellInfo_;
    std::shared_ptr<BaseScreen> game_;
    std::unique_ptr<fw::Application> app_;
    std::shared_ptr<ScreenClass> screen_;
    std::unique_ptr<krtest::LogCapture> log_;

private:
    static krtest::TempDir* root_;
    static krtest::NginxServer* server_;
    std::string testFolder_;
    std::filesystem::path previousDir_;
};

}  // namespace boottest
