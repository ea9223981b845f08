// krshell run as a program, offscreen, against an nginx serving HTTPS on
// loopback: the options that save the loading screen under way, its message
// box and the lobby, and the runs that end with a failure because their
// moment cannot come.
//
// The server holds three packages, each a "dshell/ORBITA" folder with the
// real lobby module (classes/lobby_desktop.jar and classes/lobby.jar) and a
// list made by krshell-publish:
//   slow/     four filler files as well, sent at 8 KiB/s. nginx lets a
//             response have one second's worth at once, so filler n, of
//             (2n + 1) * 4 KiB, completes in the n-th second after it was
//             asked for: the boot stands between 30 % and 70 % for seconds
//             even when the unthrottled modules come late (as under the
//             sanitizers on a busy machine), and the last filler comes
//             seconds after them;
//   broken/   classes/lobby_desktop.jar gone from the server (404), and
//             classes/ sent at 4 KiB/s;
//   stalled/  everything sent at 1 KiB/s: no file completes for minutes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/Files.h"
#include "framework/gfx/Pixmap.h"
#include "host/BaseShellConstants.h"
#include "tests/support/NginxServer.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRunLimitMs = 120'000;
// A frame of 800 x 452 as RGBA without compression.
constexpr std::uintmax_t kRawFrameBytes = 800u * 452u * 4u;

class ScreenshotRunTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = std::make_unique<krtest::TempDir>();
        const fs::path www = *root_ / "www";
        krtest::writeFile(www / "version.txt", BaseShellConstants::VERSION);
        krtest::writeFile(www / "querystring.txt", "test=1");
        for (const char* package : {"slow", "broken", "stalled"}) {
            const fs::path folder = www / package / "dshell/ORBITA";
            fs::create_directories(folder / "classes");
            fs::copy_file(KRTEST_LOBBY_MODULE, folder / "classes/lobby_desktop.jar");
            fs::copy_file(KRTEST_LOBBY_MODULE, folder / "classes/lobby.jar");
        }
        for (int n = 1; n <= 4; ++n) {
            krtest::writeFile(www / "slow/dshell/ORBITA/media" / ("filler-" + std::to_string(n)),
                              std::string(static_cast<std::size_t>(2 * n + 1) * 4 * 1024, 'x'));
        }
        for (const char* package : {"slow", "broken", "stalled"}) {
            const fs::path folder = www / package / "dshell/ORBITA";
            ASSERT_EQ(krtest::runCommand({KRTEST_PUBLISH_TOOL, folder.string(), "20240601120000"},
                                         *root_ / "publish.log"),
                      0)
                << krtest::readFile(*root_ / "publish.log");
        }
        fs::remove(www / "broken/dshell/ORBITA/classes/lobby_desktop.jar");
        fs::permissions(root_->path(), fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);

        server_ = std::make_unique<krtest::NginxServer>(
            www,
            "location /slow/dshell/ORBITA/media/ { limit_rate 8k; }\n"
            "location /broken/dshell/ORBITA/classes/ { limit_rate 4k; }\n"
            "location /stalled/ { limit_rate 1k; }\n");
        const fw::Status started = server_->start();
        ASSERT_TRUE(started) << started.message() << "\n" << server_->errorLog();
    }

    static void TearDownTestSuite() {
        server_.reset();
        root_.reset();
    }

    // A fresh device that fetches `package`: a copy of the packaged assets
    // (the launcher downloads into their "shell" folder), its deployment
    // files and a home folder of its own for the preference stores.
    fs::path device(const std::string& package) const {
        const fs::path folder = dir / "device";
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy(KRSHELL_ASSETS, folder, fs::copy_options::recursive);
        krtest::writeFile(folder / "config.json",
                          "{\n"
                          "  \"versionCheckRequestURL\": \"" +
                              server_->url("version.txt") +
                              "\",\n"
                              "  \"QueryStringRequestURL\": \"" +
                              server_->url("querystring.txt") +
                              "\",\n"
                              "  \"packageDownloadURL\": \"" +
                              server_->url(package + "/") +
                              "\",\n"
                              "  \"apkDownloadURL\": \"" +
                              server_->url("download/") +
                              "\",\n"
                              "  \"apkName\": \"krshell.apk\"\n"
                              "}\n");
        krtest::writeFile(folder / "settings.json",
                          "{\n"
                          "  \"downloadServerHost\": \"localhost:" +
                              std::to_string(server_->port()) +
                              "\",\n"
                              "  \"caFile\": \"" +
                              server_->caFile() +
                              "\"\n"
                              "}\n");
        fs::create_directories(folder / "home");
        return folder;
    }

    // Runs krshell offscreen in `folder` with `options`; its exit status,
    // or -1 when it was killed or did not end in time.
    int runKrshell(const fs::path& folder, const std::vector<std::string>& options) const {
        std::vector<std::string> argv = {"env",           "-C",
                                         folder.string(), "HOME=" + (folder / "home").string(),
                                         KRTEST_KRSHELL,  "--offscreen"};
        argv.insert(argv.end(), options.begin(), options.end());
        const pid_t pid = krtest::startProcess(argv, log());
        if (pid < 0) return -1;
        int status = 0;
        if (!krtest::waitForProcess(pid, kRunLimitMs, &status)) {
            krtest::stopProcess(pid);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path log() const { return dir / "krshell.log"; }

    static std::unique_ptr<krtest::TempDir> root_;
    static std::unique_ptr<krtest::NginxServer> server_;
    krtest::TempDir dir;
};

std::unique_ptr<krtest::TempDir> ScreenshotRunTest::root_;
std::unique_ptr<krtest::NginxServer> ScreenshotRunTest::server_;

// A PNG of a whole frame: it decodes to 800 x 452, and it is compressed but
// not nearly empty.
void expectFramePicture(const fs::path& path) {
    ASSERT_TRUE(fs::exists(path)) << path;
    const std::uintmax_t size = fs::file_size(path);
    EXPECT_GT(size, 8u * 1024u) << path;
    EXPECT_LT(size, kRawFrameBytes) << path;
    auto picture = fw::Pixmap::load(fw::FileHandle::absolute(path.string()));
    ASSERT_TRUE(picture) << path << ": " << picture.error();
    EXPECT_EQ(picture->getWidth(), 800) << path;
    EXPECT_EQ(picture->getHeight(), 452) << path;
}

TEST_F(ScreenshotRunTest, SavesTheMomentsAskedFor) {
    struct Case {
        const char* name;
        std::string package;
        std::vector<std::string> options;
        std::vector<std::string> pictures;
    };
    const Case cases[] = {
        {"loading screen under way, then the lobby",
         "slow",
         {"--screenshot-loading", "loading.png", "--screenshot", "lobby.png",
          "--exit-after-lobby-frames", "3"},
         {"loading.png", "lobby.png"}},
        {"message box of a missing file",
         "broken",
         {"--screenshot-message", "message.png"},
         {"message.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log());
        const fs::path folder = device(c.package);
        ASSERT_EQ(runKrshell(folder, c.options), 0) << krtest::readFile(log());
        for (const std::string& picture : c.pictures) expectFramePicture(folder / picture);
    }
}

TEST_F(ScreenshotRunTest, FailsWhenTheMomentCannotCome) {
    struct Case {
        const char* name;
        std::string package;
        std::vector<std::string> options;
        std::string picture;
        std::string reason;
    };
    const Case cases[] = {
        {"the boot succeeds, so no message is shown",
         "slow",
         {"--screenshot-message", "message.png"},
         "message.png",
         "the lobby was reached before the message box was shown"},
        {"no download completes within the time limit",
         "stalled",
         {"--screenshot-loading", "loading.png", "--time-limit", "2"},
         "loading.png",
         "the time limit of 2 s passed before the loading screen's progress stood between"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log());
        const fs::path folder = device(c.package);
        EXPECT_EQ(runKrshell(folder, c.options), 1) << krtest::readFile(log());
        EXPECT_FALSE(fs::exists(folder / c.picture));
        EXPECT_NE(krtest::readFile(log()).find(c.reason), std::string::npos)
            << krtest::readFile(log());
    }
}

// A run that ends abruptly keeps the files it verified: SIGKILL loses only
// what was in flight (the records are written as files verify), SIGTERM
// ends the run cleanly. The next start downloads only what is missing.
TEST_F(ScreenshotRunTest, AnInterruptedRunKeepsWhatItVerified) {
    struct Case {
        const char* name;
        int signal;
        bool cleanExit;
    };
    const Case cases[] = {{"killed", SIGKILL, false}, {"terminated", SIGTERM, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log());
        const fs::path folder = device("slow");
        const fs::path stored = folder / "shell/configs/shell_file.json";
        std::vector<std::string> argv = {"env",           "-C",
                                         folder.string(), "HOME=" + (folder / "home").string(),
                                         KRTEST_KRSHELL,  "--offscreen"};
        const pid_t pid = krtest::startProcess(argv, log());
        ASSERT_GT(pid, 0);
        // The lobby modules arrive at once; the fillers take seconds.
        bool recorded = false;
        for (int i = 0; i < 300 && !recorded; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            recorded = fs::exists(stored) && krtest::readFile(stored).find(
                                                 "classes/lobby_desktop.jar") != std::string::npos;
        }
        ASSERT_TRUE(recorded) << krtest::readFile(log());
        ::kill(pid, c.signal);
        int status = 0;
        ASSERT_TRUE(krtest::waitForProcess(pid, 10'000, &status));
        EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, c.cleanExit) << status;
        EXPECT_NE(krtest::readFile(stored).find("classes/lobby_desktop.jar"), std::string::npos);

        // The next start plans the fillers, not the modules it already has.
        fs::remove(log());
        ASSERT_EQ(runKrshell(folder, {"--exit-after-lobby-frames", "1"}), 0)
            << krtest::readFile(log());
        const std::string second = krtest::readFile(log());
        EXPECT_EQ(second.find("downloadShellFiles->remote: " + server_->url("slow/") +
                              "dshell/ORBITA/classes/lobby_desktop.jar"),
                  std::string::npos);
        EXPECT_NE(second.find("dshell/ORBITA/media/filler-4"), std::string::npos);
    }
}

}  // namespace
