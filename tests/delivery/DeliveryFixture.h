// The delivery of module files as a device meets it: the desktop launcher
// (its own root game object and host, the real lobby module) run in this
// process frame by frame against an nginx serving HTTPS on loopback.
//
// Each test publishes a package (module files and their list) under a
// folder of its own on the shared server and gets a fresh device: working
// directory, packaged assets with a "config.json" for that package, and
// preference stores. The server also throttles every file whose name ends in
// ".slow" (64 KiB/s) so that a download is surely under way when a test
// interferes, and proxies "/cut/" to a plain server that cuts chosen bodies
// off half-way.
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
#include "host/ShellInfo.h"
#include "host/app/BaseScreen.h"
#include "tests/support/FaultServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace delivery {

// A module file: its name as the list writes it ("%20" for a space) and its
// bytes.
struct ModuleFile {
    std::string name;
    std::string content;
};

std::string md5Hex(const std::string& bytes);
using krtest::storedName;
// `size` bytes that differ for every `seed`.
std::string bytes(std::size_t size, unsigned seed);

class DeliveryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // --- The download server -----------------------------------------------
    static krtest::NginxServer& server() { return *server_; }
    // This test's folder on the server: "dN/".
    const std::string& folder() const { return folder_; }
    // The package's platform folder on the server's disk.
    std::filesystem::path packageDir() const;
    // The real lobby module (classes/lobby_desktop.jar) plus `others`.
    std::vector<ModuleFile> withLobby(std::vector<ModuleFile> others) const;
    // Writes the files below the package folder (their names with spaces).
    void serveFiles(const std::vector<ModuleFile>& files) const;
    void unserve(const std::string& listName) const;
    // The list text: `files` with their true MD5s unless `checksums` gives
    // others (same order), and "date" unless none.
    static std::string listText(const std::vector<ModuleFile>& files, std::optional<long long> date,
                                const std::vector<std::string>& checksums = {});
    void serveList(const std::string& text) const;
    // serveFiles + serveList with true checksums.
    void publish(const std::vector<ModuleFile>& files, std::optional<long long> date = 1) const;
    // Writes config.json; the package is fetched from `packageBase`
    // (default: this test's folder on nginx, "https://localhost:P/dN/pkg/").
    void writeConfig(std::optional<std::string> packageBase = std::nullopt) const;
    std::string packageBase() const;
    // The package through the cutting proxy.
    std::string cutPackageBase() const;
    // Bodies of files whose URL path ends with `suffix` are cut off half-way
    // by the proxied server (empty: none).
    static void cutBodiesOf(const std::string& suffix);
    // GET requests for this test's `listName` that nginx has answered.
    int requests(const std::string& listName) const;
    // requests(), read again until it is `expected`, for two seconds at most:
    // nginx logs a request once its answer is out, so the count may lag the
    // launcher by a moment.
    int requestsSettled(const std::string& listName, int expected) const;

    // --- The launcher -------------------------------------------------------
    // Starts the desktop launcher in the device folder; the first frame has
    // not run yet.
    void launch();
    // Ends the launcher as the process would end (requests dropped).
    void quit();
    ScreenClass& screen() { return *screen_; }
    ShellStatus status() const { return screen_->currentStatus.load(); }
    void frame();
    // Frames until `done`; false after `limit` or 20000 frames.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));
    bool runUntilLobby() { return runUntil([this] { return lobbyIsCurrent(); }); }
    bool runUntilMessage() { return runUntil([this] { return message().has_value(); }); }
    // The lobby's screen is current and says so.
    bool lobbyIsCurrent() const;
    // How many times a lobby was loaded in this test.
    int lobbyLoads() const;
    std::optional<std::string> message() const;
    // A download of `listName` is under way: its temporary file has bytes.
    bool downloading(const std::string& listName) const;

    // --- The device ---------------------------------------------------------
    std::filesystem::path shellPath(const std::string& relative = "") const;
    std::filesystem::path storedList() const { return shellPath("configs/shell_file.json"); }
    // The device holds exactly these files' bytes, no temporary files, no
    // downloaded server list left over, and the stored list `list`: the same
    // bytes (the server's list became the stored one), or the same content
    // (the launcher wrote it from its records).
    enum class Compare { Bytes, Content };
    void expectDevice(const std::vector<ModuleFile>& files, const std::string& list,
                      Compare compare = Compare::Bytes);
    // The device's stored list as (name, checksum) pairs, "null" for none.
    std::vector<std::pair<std::string, std::string>> storedEntries() const;
    // No file was written outside the shell folder of the device.
    void expectNothingOutsideShell() const;

    krtest::TempDir temp_;
    std::filesystem::path workDir_;
    std::filesystem::path assetsDir_;
    std::unique_ptr<ShellInfo> shellInfo_;
    std::shared_ptr<BaseScreen> game_;
    std::unique_ptr<fw::Application> app_;
    std::shared_ptr<ScreenClass> screen_;
    std::unique_ptr<krtest::LogCapture> log_;

private:
    static krtest::TempDir* root_;
    static krtest::FaultServer* cutter_;
    static krtest::NginxServer* server_;
    std::string folder_;
    std::filesystem::path previousDir_;
};

}  // namespace delivery
