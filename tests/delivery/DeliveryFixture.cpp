/*
 * Shares one HTTPS nginx server across the suite for launcher delivery tests. The server
 * rate-limits names ending in .slow, and proxies /cut/ to a plain FaultServer that cuts short the
 * bodies whose path ends in a chosen suffix. Each test gets a numbered folder on that server
 * holding version.txt, qs.txt and a package tree, plus a work directory that becomes the current
 * directory. Helpers write module files and the list there and write config.json pointing at them.
 * launch() starts the launcher offscreen, and runUntil() steps frames until a condition holds.
 * Afterwards requests() counts hits in nginx's access log, and expectDevice() checks what landed
 * under work/shell. SetUp must have run before any helper, since the folder and paths come from
 * it.
 */
#include "tests/delivery/DeliveryFixture.h"

#include <chrono>

#include <openssl/evp.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "Managers/PreferenceManager.h"
#include "framework/core/Files.h"
#include "framework/core/Preferences.h"
#include "framework/core/Settings.h"
#include "framework/net/Http.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"
#include "view/ShowMessage.h"

namespace fs = std::filesystem;

namespace delivery {

// These are created in SetUpTestSuite and deleted in TearDownTestSuite; every test in the suite
// shares them.
krtest::TempDir* DeliveryTest::root_ = nullptr;
krtest::FaultServer* DeliveryTest::cutter_ = nullptr;
krtest::NginxServer* DeliveryTest::server_ = nullptr;

namespace {

std::mutex cutMutex;
// The FaultServer's handler reads this on its own threads while tests set it, hence the mutex.
std::string cutSuffix;  // guarded by cutMutex

// Turns each %XX into one byte, so "a%20b" becomes "a b": at i=1 the hex "20" gives a space and i
// jumps to 3. A '%' within the last two characters is copied as it stands.
std::string percentDecoded(const std::string& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            out += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

// The plain server behind "/cut/": serves the document root, cutting off the
// bodies chosen by cutBodiesOf().
void serveOrCut(const fs::path& root, int socket, const std::string& request) {
    std::istringstream head(request);
    std::string method, target;
    head >> method >> target;
    // The query string is dropped; only the path picks the file.
    std::string path = target.substr(0, target.find('?'));
    std::string suffix;
    {
        std::lock_guard lock(cutMutex);
        suffix = cutSuffix;
    }
    // proxy_pass ending in "/" replaces the /cut/ prefix, so "/cut/d1/pkg/x" arrives as
    // "/d1/pkg/x"; dropping the leading slash makes it relative to the root.
    std::ifstream in(root / percentDecoded(path.substr(1)), std::ios::binary);
    if (!in) {
        krtest::FaultServer::sendAll(
            socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    std::ostringstream body;
    body << in.rdbuf();
    const std::string content = body.str();
    // The suffix is matched against the still-encoded path; an empty suffix cuts nothing.
    bool cut = !suffix.empty() && path.size() >= suffix.size() &&
               path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    // okHeaders gets the full size while only the first half follows, for example 1500 of 3000
    // bytes, so the client receives a short body.
    krtest::FaultServer::sendAll(socket, krtest::FaultServer::okHeaders(content.size()) +
                                             content.substr(0, cut ? content.size() / 2 : content.size()));
}

}  // namespace

// Produces lowercase hex with two digits per byte, high nibble first; an MD5's 16 bytes give 32
// characters.
std::string md5Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0x0F];
    }
    return text;
}

// Returns content that is deterministic: the same size and seed always give the same bytes. Each
// value from the generator is truncated to a char.
std::string bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
}

// --- Suite ---------------------------------------------------------------------

void DeliveryTest::SetUpTestSuite() {
    root_ = new krtest::TempDir();
    // Adds read and enter permission for other users on the root, so a process running as another
    // user can serve it.
    fs::permissions(root_->path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    const fs::path root = root_->path();
    cutter_ = new krtest::FaultServer(
        [root](krtest::FaultServer&, int socket, const std::string& request) {
            serveOrCut(root, socket, request);
        });
    krtest::NginxOptions options;
    options.documentRoot = root_->path();
    options.accessLog = true;
    // The .slow limit of 64k keeps downloads in flight long enough to observe; turning off
    // buffering under /cut/ passes the cut body through as it arrives.
    options.locations = "location ~ \\.slow$ { limit_rate 64k; }\n"
                        "location /cut/ { proxy_pass http://127.0.0.1:" +
                        std::to_string(cutter_->port()) +
                        "/; proxy_buffering off; }\n";
    server_ = new krtest::NginxServer(options);
    fw::Status started = server_->start();
    ASSERT_TRUE(started.isOk()) << started.message();
    // Makes the launcher's network layer trust the test server's certificate.
    fw::Net::setExtraCaFile(server_->caFile());
}

void DeliveryTest::TearDownTestSuite() {
    // Network work is stopped before the server it talks to is deleted.
    fw::Net::shutdown();
    delete server_;
    server_ = nullptr;
    delete cutter_;
    cutter_ = nullptr;
    delete root_;
    root_ = nullptr;
}

void DeliveryTest::SetUp() {
    // The counter persists across tests, so each test gets a distinct folder on the shared server.
    static std::atomic<int> counter{0};
    folder_ = krtest::numbered("d", ++counter) + "/";
    // Clears any cutting left set by an earlier test.
    cutBodiesOf("");
    // A test may stop the server, so it is restarted here if needed.
    if (!server_->running()) {
        ASSERT_TRUE(server_->restart().isOk());
    }

    // The previous directory is saved because the launcher works relative to the current
    // directory, which becomes workDir_; TearDown restores it.
    previousDir_ = fs::current_path();
    workDir_ = temp_ / "work";
    assetsDir_ = temp_ / "assets";
    fs::create_directories(workDir_);
    fs::create_directories(assetsDir_);
    fs::current_path(workDir_);
    krtest::linkPackagedAssets(KRSHELL_ASSETS, assetsDir_);
    fw::FileHandle::setAssetRoot(assetsDir_.string());
    // Preferences and settings are reset per test so no state carries over.
    fw::Preferences::setStorageDir((temp_ / "prefs").string());
    PreferenceManager::loadPreferences(PreferenceManager::DEFAULT_PREFS_NAME);
    fw::Settings::set(fw::Settings{});
    {
        krtest::writeFile(root_->path() / (folder_ + "version.txt"), "2.4.6");
        krtest::writeFile(root_->path() / (folder_ + "qs.txt"), "run=1");
    }
    // Runs after folder_ is set, since every URL includes it.
    writeConfig();
    log_ = std::make_unique<krtest::LogCapture>();
}

void DeliveryTest::TearDown() {
    // The launcher is quit before the log capture goes and the directory is restored, since its
    // threads may still log or write files.
    quit();
    log_.reset();
    fs::current_path(previousDir_);
    fw::FileHandle::setAssetRoot("");
}

// --- Server ----------------------------------------------------------------------

fs::path DeliveryTest::packageDir() const {
    return root_->path() / (folder_ + "pkg/dshell/ORBITA");
}

// Puts the lobby module first and the given files after it, in their order.
std::vector<ModuleFile> DeliveryTest::withLobby(std::vector<ModuleFile> others) const {
    std::vector<ModuleFile> files{
        {"classes/lobby_desktop.jar", krtest::readFile(KRTEST_LOBBY_MODULE)}};
    files.insert(files.end(), others.begin(), others.end());
    return files;
}

void DeliveryTest::serveFiles(const std::vector<ModuleFile>& files) const {
    for (const ModuleFile& file : files) {
        krtest::writeFile(packageDir() / storedName(file.name), file.content);
    }
}

void DeliveryTest::unserve(const std::string& listName) const {
    fs::remove(packageDir() / storedName(listName));
}

// "date" is omitted when none is given. Checksums override by position: with two files and
// checksums {"bad"}, the first gets "bad" and the second its real MD5.
std::string DeliveryTest::listText(const std::vector<ModuleFile>& files,
                                   std::optional<long long> date,
                                   const std::vector<std::string>& checksums) {
    nlohmann::ordered_json list = nlohmann::ordered_json::object();
    if (date) list["date"] = *date;
    list["files"] = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string checksum = i < checksums.size() ? checksums[i] : md5Hex(files[i].content);
        list["files"].push_back({{"fileName", files[i].name}, {"checksum", checksum}});
    }
    return list.dump(2);
}

void DeliveryTest::serveList(const std::string& text) const {
    krtest::writeFile(packageDir() / "configs/shell_file.json", text);
}

void DeliveryTest::publish(const std::vector<ModuleFile>& files, std::optional<long long> date) const {
    serveFiles(files);
    serveList(listText(files, date));
}

std::string DeliveryTest::packageBase() const { return server_->url(folder_ + "pkg/"); }
// Serves the same package folder through /cut/, so cutBodiesOf applies to it.
std::string DeliveryTest::cutPackageBase() const { return server_->url("cut/" + folder_ + "pkg/"); }

// Called from SetUp; tests call it again to point packageDownloadURL elsewhere, such as
// cutPackageBase().
void DeliveryTest::writeConfig(std::optional<std::string> base) const {
    nlohmann::ordered_json config = nlohmann::ordered_json::object();
    config["versionCheckRequestURL"] = server_->url(folder_ + "version.txt");
    config["QueryStringRequestURL"] = server_->url(folder_ + "qs.txt");
    config["packageDownloadURL"] = base.value_or(packageBase());
    config["apkDownloadURL"] = server_->url(folder_ + "krshell.apk");
    config["apkName"] = "krshell.apk";
    fs::remove(assetsDir_ / "config.json");
    krtest::writeFile(assetsDir_ / "config.json", config.dump(2));
}

void DeliveryTest::cutBodiesOf(const std::string& suffix) {
    std::lock_guard lock(cutMutex);
    cutSuffix = suffix;
}

// Polls up to 200 times at 10 ms each, on top of the wait inside requests(), and returns the last
// count even if it never matched.
int DeliveryTest::requestsSettled(const std::string& listName, int expected) const {
    int seen = requests(listName);
    for (int i = 0; i < 200 && seen != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = requests(listName);
    }
    return seen;
}

int DeliveryTest::requests(const std::string& listName) const {
    // The trailing "?" means only requests for exactly this name with a query string are counted;
    // "a.ogg?" does not match "a.ogg.slow?".
    const std::string wanted = "/" + folder_ + "pkg/dshell/ORBITA/" + listName + "?";
    // nginx writes a request's line once it has sent the whole answer, which
    // can be just after the launcher has acted on it: the log is read once
    // it has not grown for 20 ms (2 s at most).
    std::error_code error;
    auto size = fs::file_size(server_->accessLog(), error);
    for (int tries = 0; tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = fs::file_size(server_->accessLog(), error);
        if (now == size) break;
        size = now;
    }
    std::ifstream log(server_->accessLog());
    int count = 0;
    for (std::string line; std::getline(log, line);) {
        // Requests through the proxy are logged by nginx with the /cut prefix.
        if (line.find("\"GET " + wanted) != std::string::npos ||
            line.find("\"GET /cut" + wanted) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// --- Launcher --------------------------------------------------------------------

void DeliveryTest::launch() {
    // game_ holds a reference to *shellInfo_, so shellInfo_ is created first and, in quit(),
    // released last.
    shellInfo_ = std::make_unique<ShellInfo>();
    game_ = BaseScreen::make(*shellInfo_);
    fw::ApplicationConfiguration config;
    config.type = fw::ApplicationType::Desktop;
    config.display = fw::DisplayMode::Offscreen;
    config.width = ScreenClass::SCREENWIDTH;
    config.height = ScreenClass::SCREENHEIGHT;
    app_ = std::make_unique<fw::Application>(*game_, config);
    app_->start();
    // This is the launcher's own screen; lobbyIsCurrent() recognises the lobby by a different
    // screen being current.
    screen_ = std::dynamic_pointer_cast<ScreenClass>(game_->getScreen());
    ASSERT_NE(screen_, nullptr);
}

void DeliveryTest::quit() {
    fw::Net::shutdown();
    if (app_) app_->dispose();
    screen_.reset();
    // The screen goes (joining its helper threads) while the application it
    // posts to still exists; a request one of them sent after the first
    // shutdown is stopped before the application goes.
    if (game_) game_->setScreen(nullptr);
    fw::Net::shutdown();
    app_.reset();
    game_.reset();
    shellInfo_.reset();
}

// Each frame advances a fixed 1/60 s, whatever the real time spent.
void DeliveryTest::frame() { app_->runFrame(1.0f / 60.0f); }

// Stops at the deadline or after 20000 frames, whichever comes first; done() is tested after each
// frame.
bool DeliveryTest::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int frames = 0; frames < 20000; ++frames) {
        frame();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool DeliveryTest::lobbyIsCurrent() const {
    // Requires both a screen other than the launcher's and at least one "Lobby is live" log
    // message.
    return game_ && game_->getScreen() && game_->getScreen() != screen_ && lobbyLoads() > 0;
}

int DeliveryTest::lobbyLoads() const {
    int loads = 0;
    // Counts exact matches in the Lobby channel; a count above one means the lobby loaded more
    // than once.
    for (const std::string& m : log_->messages("Lobby")) loads += m == "Lobby is live";
    return loads;
}

std::optional<std::string> DeliveryTest::message() const {
    if (!screen_ || !screen_->showMessage) return std::nullopt;
    return screen_->showMessage->message;
}

// True while a non-empty file whose name begins with the stored name plus ".part" exists in the
// target folder.
bool DeliveryTest::downloading(const std::string& listName) const {
    const fs::path stored = shellPath(storedName(listName));
    std::error_code error;
    if (!fs::is_directory(stored.parent_path(), error)) return false;
    const std::string prefix = stored.filename().string() + ".part";
    for (const auto& entry : fs::directory_iterator(stored.parent_path(), error)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0 &&
            entry.is_regular_file(error) && entry.file_size(error) > 0) {
            return true;
        }
    }
    return false;
}

// --- Device ----------------------------------------------------------------------

fs::path DeliveryTest::shellPath(const std::string& relative) const {
    return workDir_ / "shell" / relative;
}

void DeliveryTest::expectDevice(const std::vector<ModuleFile>& files, const std::string& list,
                                Compare compare) {
    for (const ModuleFile& file : files) {
        const fs::path path = shellPath(storedName(file.name));
        ASSERT_TRUE(fs::exists(path)) << path;
        EXPECT_EQ(md5Hex(krtest::readFile(path)), md5Hex(file.content)) << file.name;
    }
    // A download of an earlier pass may still be in flight; its partial file
    // goes once it ends and the render thread has run its discard.
    const auto partFiles = [this] {
        std::vector<fs::path> parts;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(shellPath(), error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->path().filename().string().find(".part") != std::string::npos) {
                parts.push_back(it->path());
            }
        }
        return parts;
    };
    // Waits up to 15 s; whatever is still left is reported on the next line.
    runUntil([&] { return partFiles().empty(); }, std::chrono::milliseconds(15000));
    for (const fs::path& part : partFiles()) ADD_FAILURE() << "partial file left: " << part;
    EXPECT_FALSE(fs::exists(shellPath("configs/shell_file.json.tmp")));
    // Bytes compares exact text; otherwise both sides are compared as parsed JSON, and a stored
    // list that fails to parse becomes a discarded value that equals no list.
    if (compare == Compare::Bytes) {
        EXPECT_EQ(krtest::readFile(storedList()), list);
    } else {
        EXPECT_EQ(nlohmann::json::parse(krtest::readFile(storedList()), nullptr, false),
                  nlohmann::json::parse(list));
    }
}

std::vector<std::pair<std::string, std::string>> DeliveryTest::storedEntries() const {
    std::vector<std::pair<std::string, std::string>> entries;
    // Parses without throwing; anything other than an object with "files" yields no entries.
    auto tree = nlohmann::json::parse(krtest::readFile(storedList()), nullptr, false);
    if (!tree.is_object() || !tree.contains("files")) return entries;
    for (const auto& file : tree["files"]) {
        // A checksum that is not a string, such as null or a number, is recorded as the text
        // "null".
        entries.emplace_back(file.value("fileName", ""),
                             file["checksum"].is_string() ? file["checksum"].get<std::string>()
                                                          : "null");
    }
    return entries;
}

void DeliveryTest::expectNothingOutsideShell() const {
    // Only shell and the asset-dir file may appear in work, and only work, assets and prefs in the
    // temp folder.
    for (const auto& entry : fs::directory_iterator(workDir_)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "shell" || name == BaseScreen::ASSET_DIR_FILE) << entry.path();
    }
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "work" || name == "assets" || name == "prefs") << entry.path();
    }
}

}  // namespace delivery
