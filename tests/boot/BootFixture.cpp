/*
 * Builds the boot test bench. One nginx server per suite serves HTTPS from a temporary document
 * root. Each test gets its own served folder, working directory, asset root with a linked copy of
 * the packaged assets, preference store and short retry waits. Tests write served files and
 * config.json, call startApp to build the launcher and its offscreen application, then drive it
 * with frame, runUntil and tap while checking its status, message, access log and shell directory.
 * TearDown undoes this per-test state in a fixed order.
 */
#include "tests/boot/BootFixture.h"

#include <openssl/evp.h>

#include <atomic>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "Managers/PreferenceManager.h"
#include "framework/core/Files.h"
#include "framework/core/Log.h"
#include "framework/core/Preferences.h"
#include "framework/core/Settings.h"
#include "framework/gfx/Graphics.h"
#include "framework/gfx/Input.h"
#include "framework/net/Http.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"
#include "view/ShowMessage.h"

namespace fs = std::filesystem;

namespace boottest {

// These are shared by the whole suite: SetUpTestSuite creates them and TearDownTestSuite deletes
// them, while testFolder_ keeps the tests apart.
krtest::TempDir* BootTest::root_ = nullptr;
krtest::NginxServer* BootTest::server_ = nullptr;

// Emits lowercase hex, two characters per byte with the high nibble first, so the byte 0xA3
// becomes "a3" and a 16-byte MD5 becomes 32 characters.
std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0x0F];
    }
    return text;
}

void BootTest::SetUpTestSuite() {
    root_ = new krtest::TempDir();
    krtest::NginxOptions options;
    options.documentRoot = root_->path();
    // Each location lets a test choose a server behaviour by putting the fragment into a served
    // path: /fail500/ answers 500, /slow/ is throttled to 100k per second, /norange/ ignores
    // Range, /gz/ gzips any type down to one byte, and a last segment starting with "busy" answers
    // 503 with Retry-After 1.
    options.locations =
        "location /fail500/ { return 500; }\n"
        "location ~ /slow/ { limit_rate 100k; }\n"
        "location ~ /norange/ { max_ranges 0; }\n"
        "location ~ /gz/ { gzip on; gzip_types *; gzip_min_length 1; }\n"
        "location ~ /busy[^/]*$ { add_header Retry-After 1 always; return 503; }\n";
    // accessLogWhen reads this log to see which requests arrived.
    options.accessLog = true;
    server_ = new krtest::NginxServer(options);
    fw::Status started = server_->start();
    // A failed ASSERT returns from this function, so the CA file below is not registered.
    ASSERT_TRUE(started.isOk()) << started.message();
    // Makes the network layer accept the loopback server's certificate.
    fw::Net::setExtraCaFile(server_->caFile());
}

void BootTest::TearDownTestSuite() {
    // Shuts down the network layer before the server it may still be talking to is deleted.
    fw::Net::shutdown();
    delete server_;
    server_ = nullptr;
    delete root_;
    root_ = nullptr;
}

void BootTest::SetUp() {
    // The static counter spans every test in the process, giving folders "t1/", "t2/" and so on,
    // so earlier tests' files on the shared server never collide with this test's.
    static std::atomic<int> counter{0};
    testFolder_ = "t" + std::to_string(++counter) + "/";

    // current_path is process-wide, so it is saved here for TearDown to restore.
    previousDir_ = fs::current_path();
    workDir_ = temp_ / "work";
    assetsDir_ = temp_ / "assets";
    fs::create_directories(workDir_);
    fs::create_directories(assetsDir_);
    fs::current_path(workDir_);

    // The packaged assets, plus this test's own "config.json".
    krtest::linkPackagedAssets(KRSHELL_ASSETS, assetsDir_);
    // The asset root and preference directory are redirected before the preferences load, so the
    // load reads this test's own store.
    fw::FileHandle::setAssetRoot(assetsDir_.string());
    fw::Preferences::setStorageDir((temp_ / "prefs").string());
    PreferenceManager::loadPreferences(PreferenceManager::DEFAULT_PREFS_NAME);
    // The shipped number of retries, with short waits between them.
    fw::Settings quickRetries;
    quickRetries.retryDelayMs = 20;
    quickRetries.retryMaxDelayMs = 100;
    fw::Settings::set(quickRetries);
    // These captured lines feed the failure dump in TearDown.
    log_ = std::make_unique<krtest::LogCapture>();
}

void BootTest::TearDown() {
    if (HasFailure() && log_) {
        // What the boot said, without the per-frame state lines.
        std::string said;
        for (const std::string& line : log_->lines()) {
            if (line.rfind("<><><><>: currentStatus:", 0) != 0) said += "  " + line + "\n";
        }
        // Prints only the last 6000 characters; a 10000-character dump starts at offset 4000.
        std::cout << "Log of the failed test:\n" << said.substr(said.size() > 6000 ? said.size() - 6000 : 0);
    }
    // Requests still under way get cancelled() and report nowhere.
    fw::Net::shutdown();
    // app_ is null if startApp never ran.
    if (app_) app_->dispose();
    // The loading screen goes first (it joins its threads), while the
    // application it posts to still exists.
    screen_.reset();
    if (game_) game_->setScreen(nullptr);
    // A helper thread of the screen may have sent a request after the first
    // shutdown; its answer must not be posted to an application going away.
    fw::Net::shutdown();
    // app_ was built from *game_, so it is released first.
    app_.reset();
    game_.reset();
    log_.reset();
    fs::current_path(previousDir_);
    // These static overrides outlive the test, so they are reset here.
    ScreenClass::setConnectionTimeoutForTesting(0);
    fw::FileHandle::setAssetRoot("");
}

std::string BootTest::url(const std::string& path) const {
    return server_->url(testFolder_ + path);
}

std::filesystem::path BootTest::servedPath(const std::string& path) const {
    return root_->path() / (testFolder_ + path);
}

void BootTest::serve(const std::string& path, const std::string& content) const {
    krtest::writeFile(root_->path() / (testFolder_ + path), content);
}

// ordered_json keeps insertion order, so "date" (left out when nullopt) precedes "files", and each
// entry carries the MD5 of its content; the result is indented by two spaces.
std::string BootTest::listText(const std::vector<ServedFile>& files,
                               std::optional<long long> date) {
    nlohmann::ordered_json list = nlohmann::ordered_json::object();
    if (date) list["date"] = *date;
    list["files"] = nlohmann::ordered_json::array();
    for (const ServedFile& file : files) {
        list["files"].push_back({{"fileName", file.fileName}, {"checksum", md5Hex(file.content)}});
    }
    return list.dump(2);
}

void BootTest::serveShellFiles(const std::string& platformFolder,
                               const std::vector<ServedFile>& files,
                               std::optional<long long> date) const {
    // For example, "ishell/" gives the base "pkg/ishell/ORBITA/"; the list keeps fileName as given
    // while the file is stored under krtest::storedName.
    const std::string base = "pkg/" + platformFolder + "ORBITA/";
    for (const ServedFile& file : files) {
        serve(base + krtest::storedName(file.fileName), file.content);
    }
    serve(base + "configs/shell_file.json", listText(files, date));
}

void BootTest::writeConfig(const std::string& versionUrl, const std::string& queryUrl,
                           std::optional<std::string> packageUrl,
                           const std::string& extraMember) const {
    nlohmann::ordered_json config = nlohmann::ordered_json::object();
    config["versionCheckRequestURL"] = versionUrl;
    config["QueryStringRequestURL"] = queryUrl;
    // The default matches the "pkg/" base that serveShellFiles writes under.
    config["packageDownloadURL"] = packageUrl.value_or(url("pkg/"));
    config["apkDownloadURL"] = url("krshell.apk");
    config["apkName"] = "krshell.apk";
    if (!extraMember.empty()) config[extraMember] = "x";
    const fs::path file = assetsDir_ / "config.json";
    // Removing the file first makes the new file replace any existing entry (such as a linked
    // packaged one) rather than being written into it.
    fs::remove(file);
    krtest::writeFile(file, config.dump(2));
}

void BootTest::serveVersion(const std::string& versionBody) const {
    serve("version.txt", versionBody);
    serve("qs.txt", "qs-1");
    writeConfig(url("version.txt"), url("qs.txt"));
}

void BootTest::startApp(fw::ApplicationType type, bool useFakeHost) {
    if (type == fw::ApplicationType::iOS) {
        // On iOS the storage root is a sandbox Documents folder inside temp_, ending in a slash.
        shellInfo_.gameUrl = (temp_ / "sandbox/Documents").string() + "/";
    }
    // Otherwise, for Desktop without useFakeHost, iActionResolver keeps whatever shellInfo_
    // already holds.
    if (type != fw::ApplicationType::Desktop || useFakeHost) shellInfo_.iActionResolver = &host_;
    game_ = BaseScreen::make(shellInfo_);
    fw::ApplicationConfiguration config;
    config.type = type;
    config.display = fw::DisplayMode::Offscreen;
    config.width = ScreenClass::SCREENWIDTH;
    config.height = ScreenClass::SCREENHEIGHT;
    app_ = std::make_unique<fw::Application>(*game_, config);
    app_->start();
    // The cast yields null if the shown screen is not a ScreenClass, and the ASSERT then returns
    // from startApp.
    screen_ = std::dynamic_pointer_cast<ScreenClass>(game_->getScreen());
    ASSERT_NE(screen_, nullptr);
    if (type != fw::ApplicationType::iOS && type != fw::ApplicationType::Desktop) {
        // The other platforms' storage root is not ours to write in tests.
        ScreenClass::absoluteDir = (temp_ / "data").string() + "/";
        ScreenClass::commonDir = ScreenClass::absoluteDir + "shell/";
        ScreenClass::shellDir = ScreenClass::commonDir + "configs/shell_file.json";
        ScreenClass::shellTmpDir = ScreenClass::commonDir + "configs/shell_file.json.tmp";
    }
}

std::string BootTest::accessLogWhen(const std::function<bool(const std::string&)>& ready) const {
    std::string log;
    // 500 reads 10 ms apart come to about 5 s; the last read is returned even if `ready` never
    // held.
    for (int tries = 0; tries < 500; ++tries) {
        log = krtest::readFile(server().accessLog());
        if (ready(log)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return log;
}

// Uses a fixed 1/60 s step whatever the wall time.
void BootTest::frame() { app_->runFrame(1.0f / 60.0f); }

void BootTest::jumpTo(ShellStatus state) {
    screen().resume();
    screen().currentStatus = state;
}

bool BootTest::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Stops at whichever comes first: done() true after a frame, the deadline, or 5000 frames. At
    // 2 ms of sleep per frame that is at least 10 s, so under the 20 s default either limit may
    // end the loop.
    for (int frames = 0; frames < 5000; ++frames) {
        frame();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool BootTest::runUntilBeforeFrame(const std::function<bool()>& done) {
    // done() is checked before the first frame, so no frame runs if it already holds; the deadline
    // is fixed at 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int frames = 0; frames < 5000; ++frames) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) break;
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool BootTest::runUntilStatus(ShellStatus wanted) {
    return runUntil([&] { return status() == wanted; });
}

void BootTest::tap(float x, float y) {
    const int screenX = static_cast<int>(x);
    // Flips y from y-up to screen rows: with a height of 452, y 100 becomes row 352.
    const int screenY = ScreenClass::SCREENHEIGHT - static_cast<int>(y);
    app_->getInput().touchDown(screenX, screenY, 0, 0);
    app_->getInput().touchUp(screenX, screenY, 0, 0);
}

std::optional<std::string> BootTest::message() const {
    // Returns nullopt when there is no screen or no message box.
    if (!screen_ || !screen_->showMessage) return std::nullopt;
    return screen_->showMessage->message;
}

void BootTest::screenshot(const std::string& name) {
    const fs::path dir = KRTEST_ARTIFACTS;
    fs::create_directories(dir);
    fw::Status saved = app_->getGraphics()->screenshot((dir / (name + ".png")).string());
    EXPECT_TRUE(saved.isOk()) << saved.message();
}

fs::path BootTest::shellPath(const std::string& relative) const {
    // commonDir is the ScreenClass static; startApp sets it under temp_ only for types other than
    // iOS and Desktop.
    return fs::path(ScreenClass::commonDir) / relative;
}

}  // namespace boottest
