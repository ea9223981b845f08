// Signed releases as a device meets them: with release keys in the settings
// the launcher installs only what an operator signed, refuses everything
// else without touching the device, and never goes back to an older
// release. Releases are made with the publishing tool's own functions.
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "boot/ReleaseCheck.h"
#include "boot/ShellFileLoader.h"
#include "filelist/ReleaseEnvelope.h"
#include "framework/core/Crypto.h"
#include "framework/core/Settings.h"
#include "framework/core/Text.h"
#include "tests/delivery/DeliveryFixture.h"
#include "tools/krshell-publish/Publisher.h"

namespace fs = std::filesystem;

namespace delivery {
namespace {

std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class SignedReleaseTest : public DeliveryTest {
  protected:
    static void SetUpTestSuite() {
        DeliveryTest::SetUpTestSuite();
        keyA_ = new fw::Ed25519KeyPair(*fw::ed25519Generate());
        keyB_ = new fw::Ed25519KeyPair(*fw::ed25519Generate());
    }
    static void TearDownTestSuite() {
        delete keyA_;
        delete keyB_;
        DeliveryTest::TearDownTestSuite();
    }

    static const fw::Ed25519KeyPair& keyA() { return *keyA_; }
    static const fw::Ed25519KeyPair& keyB() { return *keyB_; }

    // The launcher trusts releases signed by one of `keys`.
    static void trust(const std::vector<const fw::Ed25519KeyPair*>& keys) {
        fw::Settings settings;
        settings.releaseKeys.emplace();
        for (const auto* key : keys) settings.releaseKeys->push_back(fw::toHex(key->publicKey));
        fw::Settings::set(settings);
    }

    // Serves `files` and publishes them as release `release` signed by
    // `key` (unsigned when none), expiring `expiresIn` seconds from now.
    // The list's date stays the same, so the same files give the same list.
    void release(const std::vector<ModuleFile>& files, std::int64_t number,
                 const fw::Ed25519KeyPair* key, std::int64_t expiresIn = 86400) const {
        serveFiles(files);
        fs::remove(envelopePath());
        std::optional<ReleaseSigning> signing;
        if (key != nullptr)
            signing = ReleaseSigning{key->privatePem, number, unixNow() + expiresIn};
        auto published = publishFolder(packageDir(), 1, signing ? &*signing : nullptr);
        ASSERT_TRUE(published) << published.error();
    }
    fs::path envelopePath() const { return packageDir() / "configs/shell_file.json.sig"; }
    std::string servedList() const {
        return krtest::readFile(packageDir() / "configs/shell_file.json");
    }

    // Every file below the device's shell folder with its MD5; the stored
    // list by its entries, as the launcher may write it anew from them.
    std::map<std::string, std::string> deviceFiles() const {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(shellPath())) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().lexically_relative(shellPath()).generic_string();
            // The server's list of a pass that failed a download waits
            // there for the next pass, as it does unsigned.
            if (name == "configs/shell_file.json.tmp") continue;
            found[name] =
                name == "configs/shell_file.json" ? "" : md5Hex(krtest::readFile(entry.path()));
        }
        return found;
    }
    std::optional<std::int64_t> recordedRelease() const {
        if (!fs::exists(shellPath(ReleaseCheck::RECORD_FILE))) return std::nullopt;
        auto recorded =
            ReleaseCheck::recordedRelease(shellPath(ReleaseCheck::RECORD_FILE).string());
        return recorded ? std::optional<std::int64_t>(*recorded) : std::nullopt;
    }

    // Installs release 10 of `files` signed by key A, which is trusted; the
    // launcher is left running.
    void installFirstRelease(const std::vector<ModuleFile>& files) {
        trust({&keyA()});
        release(files, 10, &keyA());
        launch();
        ASSERT_TRUE(runUntilLobby()) << shellStatusName(status()) << " " << message().value_or("");
        ASSERT_EQ(recordedRelease(), 10);
    }

  private:
    static fw::Ed25519KeyPair* keyA_;
    static fw::Ed25519KeyPair* keyB_;
};

fw::Ed25519KeyPair* SignedReleaseTest::keyA_ = nullptr;
fw::Ed25519KeyPair* SignedReleaseTest::keyB_ = nullptr;

TEST_F(SignedReleaseTest, ASignedReleaseInstallsAndEachNewerOneReplacesIt) {
    auto files = withLobby({{"img/a%20b.png", bytes(2000, 1)}, {"data/b.bin", bytes(700, 2)}});
    installFirstRelease(files);
    expectDevice(files, servedList());
    EXPECT_EQ(requestsSettled("configs/shell_file.json.sig", 1), 1);
    quit();

    // A newer release with one file changed: that file only is fetched.
    files[1].content = bytes(2100, 3);
    release(files, 12, &keyA());
    launch();
    ASSERT_TRUE(runUntilLobby()) << message().value_or("");
    expectDevice(files, servedList());
    EXPECT_EQ(requestsSettled("img/a%20b.png", 2), 2);
    EXPECT_EQ(requests("data/b.bin"), 1);
    EXPECT_EQ(recordedRelease(), 12);
    quit();

    // The same release again, nothing to fetch: accepted, the record stays.
    launch();
    ASSERT_TRUE(runUntilLobby()) << message().value_or("");
    EXPECT_EQ(recordedRelease(), 12);
    EXPECT_EQ(requestsSettled("configs/shell_file.json.sig", 3), 3);
    expectNothingOutsideShell();
}

class RefusedReleaseTest;

struct Refusal {
    const char* name;
    // Changes the server after release 10 is installed.
    std::function<void(RefusedReleaseTest&, std::vector<ModuleFile>&)> change;
    // The player's message; empty: the failed download of the picture.
    std::string message;
    // What the log names.
    std::string logged;
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

class RefusedReleaseTest : public SignedReleaseTest, public testing::WithParamInterface<Refusal> {
  public:
    using SignedReleaseTest::envelopePath;
    using SignedReleaseTest::keyA;
    using SignedReleaseTest::keyB;
    using SignedReleaseTest::release;
    using SignedReleaseTest::servedList;
    using SignedReleaseTest::serveFiles;
    using SignedReleaseTest::serveList;
    using SignedReleaseTest::unserve;
};

TEST_P(RefusedReleaseTest, IsRefusedWithItsMessageAndTheDeviceIsLeftAsItWas) {
    const Refusal& c = GetParam();
    auto files = withLobby({{"img/a%20b.png", bytes(2000, 1)}, {"data/b.bin", bytes(700, 2)}});
    installFirstRelease(files);
    quit();
    const auto before = deviceFiles();
    const auto entries = storedEntries();

    c.change(*this, files);
    log_->clear();
    launch();
    ASSERT_TRUE(runUntilMessage()) << shellStatusName(status());
    EXPECT_EQ(*message(), c.message.empty()
                              ? ShellFileLoader::failedMessage("./shell/img/a%20b.png")
                              : c.message);
    EXPECT_TRUE(log_->containsText(c.logged)) << testing::PrintToString(log_->lines());
    EXPECT_EQ(lobbyLoads(), 0);
    // A refused release leaves not even the server's list behind.
    if (!c.message.empty()) {
        EXPECT_FALSE(fs::exists(shellPath("configs/shell_file.json.tmp")));
    }
    // Pressing OK asks again, and is refused again.
    screen().confirmMessage();
    ASSERT_TRUE(runUntilMessage());
    quit();

    EXPECT_EQ(deviceFiles(), before);
    EXPECT_EQ(storedEntries(), entries);
    EXPECT_EQ(recordedRelease(), 10);
    expectNothingOutsideShell();
}

const std::size_t kPicture = 1;  // "img/a%20b.png"

INSTANTIATE_TEST_SUITE_P(
    Releases, RefusedReleaseTest,
    testing::Values(
        Refusal{"TamperedList",
                [](RefusedReleaseTest& server, std::vector<ModuleFile>& files) {
                    files[kPicture].content = bytes(2000, 9);
                    server.release(files, 11, &server.keyA());
                    // The list points at other bytes; the envelope is the
                    // signed one of release 11.
                    server.serveList(server.servedList() + " ");
                },
                ReleaseCheck::UNVERIFIED_MESSAGE, "list: its SHA-256 is"},
        Refusal{"SignedByAnUnknownKey",
                [](RefusedReleaseTest& server, std::vector<ModuleFile>& files) {
                    files[kPicture].content = bytes(2000, 9);
                    server.release(files, 11, &server.keyB());
                },
                ReleaseCheck::UNVERIFIED_MESSAGE, "signature: not signed by any"},
        Refusal{"OlderReleaseReplayed",
                [](RefusedReleaseTest& server, std::vector<ModuleFile>& files) {
                    files[kPicture].content = bytes(2000, 9);
                    server.release(files, 9, &server.keyA());
                },
                ReleaseCheck::UNVERIFIED_MESSAGE, "release: 9 is older than release 10"},
        Refusal{"OlderReleaseOfTheSameFiles",
                [](RefusedReleaseTest& server, std::vector<ModuleFile>& files) {
                    server.release(files, 9, &server.keyA());
                },
                ReleaseCheck::UNVERIFIED_MESSAGE, "release: 9 is older than release 10"},
        Refusal{"Expired",
                [](RefusedReleaseTest& server, std::vector<ModuleFile>& files) {
                    files[kPicture].content = bytes(2000, 9);
                    server.release(files, 11, &server.keyA(), -60);
                },
                ReleaseCheck::UNVERIFIED_MESSAGE, "expiry: the release expired"},
        Refusal{"NotSigned",
                [](RefusedReleaseTest& server, std::vector<ModuleFile>& files) {
                    files[kPicture].content = bytes(2000, 9);
                    server.release(files, 11, nullptr);
                },
                ReleaseCheck::UNSIGNED_MESSAGE, "envelope: the server has none (HTTP 404)"},
        Refusal{"EnvelopeNotAnEnvelope",
                [](RefusedReleaseTest& server, std::vector<ModuleFile>& files) {
                    files[kPicture].content = bytes(2000, 9);
                    server.release(files, 11, &server.keyA());
                    krtest::writeFile(server.envelopePath(), "{\"format\": 1}");
                },
                ReleaseCheck::UNVERIFIED_MESSAGE, "release envelope: no \"release\""},
        Refusal{"TamperedFile",
                [](RefusedReleaseTest& server, std::vector<ModuleFile>& files) {
                    files[kPicture].content = bytes(2000, 9);
                    server.release(files, 11, &server.keyA());
                    server.serveFiles({{files[kPicture].name, bytes(2000, 10)}});
                },
                "", "SHA-256 check failed"},
        Refusal{"FileSwappedForAnotherListedFile",
                [](RefusedReleaseTest& server, std::vector<ModuleFile>& files) {
                    files[kPicture].content = bytes(2000, 9);
                    server.release(files, 11, &server.keyA());
                    server.serveFiles({{files[kPicture].name, files[2].content}});
                },
                "", "SHA-256 check failed"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SignedReleaseTest, ANewKeyIsTrustedOnceTheSettingsNameIt) {
    auto files = withLobby({{"data/b.bin", bytes(700, 2)}});
    installFirstRelease(files);
    quit();

    files[1].content = bytes(800, 3);
    release(files, 11, &keyB());
    launch();
    ASSERT_TRUE(runUntilMessage());
    EXPECT_EQ(*message(), ReleaseCheck::UNVERIFIED_MESSAGE);
    quit();
    EXPECT_EQ(recordedRelease(), 10);

    // Rotation: the new key beside the old one, then the old one dropped.
    for (const auto& keys : {std::vector<const fw::Ed25519KeyPair*>{&keyA(), &keyB()},
                             std::vector<const fw::Ed25519KeyPair*>{&keyB()}}) {
        SCOPED_TRACE(keys.size());
        trust(keys);
        launch();
        ASSERT_TRUE(runUntilLobby()) << message().value_or("");
        expectDevice(files, servedList());
        EXPECT_EQ(recordedRelease(), 11);
        quit();
    }
}

TEST_F(SignedReleaseTest, ALobbyThatDoesNotMatchTheSignedReleaseIsNotLoaded) {
    auto files = withLobby({{"data/b.bin", bytes(700, 2)}});
    installFirstRelease(files);
    quit();

    // Release 11 lists the same files, but its envelope, signed, gives the
    // lobby another SHA-256: the lobby on the device, which matches its
    // MD5, must not start.
    release(files, 11, &keyA());
    auto envelope = ReleaseEnvelope::parse(krtest::readFile(envelopePath()));
    ASSERT_TRUE(envelope);
    envelope->files.at(files[0].name) = std::string(64, '0');
    ASSERT_TRUE(envelope->sign(keyA().privatePem));
    krtest::writeFile(envelopePath(), envelope->toJson());

    log_->clear();
    launch();
    ASSERT_TRUE(runUntilMessage());
    EXPECT_EQ(*message(), ScreenClass::LOBBY_DAMAGED_MESSAGE);
    EXPECT_TRUE(log_->containsText("SHA-256 check failed"));
    EXPECT_EQ(lobbyLoads(), 0);
    quit();
}

TEST_F(SignedReleaseTest, WithoutKeysNoEnvelopeIsAskedFor) {
    auto files = withLobby({{"data/b.bin", bytes(700, 2)}});
    release(files, 10, &keyA());
    launch();
    ASSERT_TRUE(runUntilLobby()) << message().value_or("");
    expectDevice(files, servedList());
    EXPECT_EQ(requestsSettled("configs/shell_file.json", 1), 1);
    EXPECT_EQ(requests("configs/shell_file.json.sig"), 0);
    EXPECT_FALSE(fs::exists(shellPath(ReleaseCheck::RECORD_FILE)));
}

}  // namespace
}  // namespace delivery
