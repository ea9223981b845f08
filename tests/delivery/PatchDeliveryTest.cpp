// Updates by patch as a device meets them: a device that holds release 1
// boots against release 2, published with patches from release 1. A file
// whose patch can be used is updated from it without its whole download;
// every other way ends with the whole file, the same files on the device and
// the same stored list, and nothing left behind.
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "filelist/Patches.h"
#include "framework/core/Crypto.h"
#include "framework/core/Settings.h"
#include "framework/core/Text.h"
#include "tests/delivery/DeliveryFixture.h"
#include "tools/krshell-publish/Publisher.h"

namespace fs = std::filesystem;

namespace delivery {
namespace {

// `content` with small edits spread through it, as a rebuilt asset differs
// from the one before: 32 bytes in every 4 KiB.
std::string edited(std::string content, unsigned seed) {
    for (std::size_t at = 1000; at + 32 <= content.size(); at += 4096) {
        for (std::size_t i = 0; i < 32; ++i) {
            content[at + i] = static_cast<char>(content[at + i] ^ (0x5a + seed + i));
        }
    }
    return content;
}

class PatchDeliveryTest;

// One way a patch can or cannot be used.
struct PatchCase {
    const char* name;
    bool patched;       // the changed file updated by its patch
    bool otherPatched;  // the other changed file updated by its patch
    int patchRequests;  // of the changed file's patch
    bool indexRequested;
    const char* logged;                               // in the "Patch" log lines
    std::function<void(PatchDeliveryTest&)> prepare;  // after release 2 is published
};

void PrintTo(const PatchCase& c, std::ostream* out) {
    *out << c.name;
}

class PatchDeliveryTest : public DeliveryTest, public ::testing::WithParamInterface<PatchCase> {
  public:
    // Changed in release 2: `kChanged` is what each case tampers with;
    // `kAlsoChanged` is patched whenever patches are in use at all.
    static constexpr const char* kChanged = "a.bin";
    static constexpr const char* kAlsoChanged = "c%20d/e.bin";

    void SetUp() override {
        DeliveryTest::SetUp();
        first_ = withLobby({{kChanged, bytes(200000, 1)},
                            {kAlsoChanged, bytes(60000, 2)},
                            {"same.bin", bytes(5000, 3)}});
        second_ = first_;
        second_[1].content = edited(first_[1].content, 1);
        second_[2].content = edited(first_[2].content, 2);
    }

    // Release 1 published and installed; the device keeps it, and a copy of
    // the published folder stays to patch from.
    void installFirstRelease() {
        serveFiles(first_);
        auto published = publishFolder(packageDir(), 1);
        ASSERT_TRUE(published) << published.error();
        launch();
        ASSERT_TRUE(runUntilLobby()) << shellStatusName(status());
        quit();
        fs::copy(packageDir(), earlier(), fs::copy_options::recursive);
    }
    // Release 2 published with patches from `earlier()`, or without any.
    void publishSecondRelease(bool withPatches) {
        serveFiles(second_);
        PatchSources sources{{earlier()}, 0};
        auto published = publishFolder(packageDir(), 2, nullptr, withPatches ? &sources : nullptr);
        ASSERT_TRUE(published) << published.error();
    }
    fs::path earlier() const { return releases_ / "release1"; }
    fs::path served(const std::string& relative) const { return packageDir() / relative; }

    // The index as served, and the patch of `name` from release 1.
    PatchIndex servedIndex() const {
        auto index = PatchIndex::read(packageDir() / PatchIndex::INDEX_FILE);
        EXPECT_TRUE(index) << index.error();
        return index ? *index : PatchIndex{};
    }
    std::string patchOf(const std::string& name) const {
        const PatchIndex index = servedIndex();
        for (const ModuleFile& file : first_) {
            if (file.name != name) continue;
            const PatchEntry* entry = index.find(name, md5Hex(file.content));
            return entry != nullptr ? entry->path : std::string();
        }
        return {};
    }
    // Replaces the served patch of `name` with `bytes`; with `indexed`, the
    // index names its new size and MD5 as well.
    void replacePatch(const std::string& name, const std::string& bytes, bool indexed) const {
        PatchIndex index = servedIndex();
        const PatchEntry* found = index.find(name, md5Hex(first_[1].content));
        ASSERT_NE(found, nullptr);
        PatchEntry entry = *found;
        krtest::writeFile(packageDir() / entry.path, bytes);
        if (!indexed) return;
        entry.size = bytes.size();
        entry.md5 = md5Hex(bytes);
        ASSERT_TRUE(index.add(name, entry));
        krtest::writeFile(packageDir() / PatchIndex::INDEX_FILE, index.toJson());
    }

    std::string patchLog() const {
        std::string all;
        for (const std::string& line : log_->messages("Patch")) all += line + "\n";
        return all;
    }

    void patchFromOtherBytes() {
        krtest::writeFile(earlier() / kChanged, bytes(200000, 9));
        ASSERT_TRUE(publishFolder(earlier(), 1));
        publishSecondRelease(true);
    }
    void patchToOtherBytes() {
        const std::string& old = first_[1].content;
        const std::string other = edited(old, 7);
        auto patch = makePatch(
            std::span(reinterpret_cast<const std::uint8_t*>(old.data()), old.size()),
            std::span(reinterpret_cast<const std::uint8_t*>(other.data()), other.size()), 3);
        ASSERT_TRUE(patch) << patch.error();
        replacePatch(kChanged, std::string(patch->begin(), patch->end()), true);
    }

    std::vector<ModuleFile> first_;
    std::vector<ModuleFile> second_;
    krtest::TempDir releases_;
};

void setPatchLimit(std::int64_t bytes) {
    fw::Settings settings;
    settings.maxPatchBytes = bytes;
    fw::Settings::set(settings);
}

// A device with release 1 boots against release 2: the changed file comes
// whole unless the case lets its patch be used; the other changed file is
// patched whenever patches are in use; either way the device ends with
// release 2, its list, no part file and no patch, without a message.
TEST_P(PatchDeliveryTest, UpdatesByPatchOrElseByTheWholeFile) {
    const PatchCase& c = GetParam();
    installFirstRelease();
    publishSecondRelease(true);
    const std::string changedPatch = patchOf(kChanged);
    const std::string otherPatch = patchOf(kAlsoChanged);
    ASSERT_FALSE(changedPatch.empty());
    ASSERT_FALSE(otherPatch.empty());
    if (c.prepare) c.prepare(*this);
    if (HasFatalFailure()) return;

    log_->clear();
    launch();
    ASSERT_TRUE(runUntilLobby()) << shellStatusName(status()) << " " << message().value_or("");
    EXPECT_FALSE(message().has_value());
    expectDevice(second_, krtest::readFile(packageDir() / "configs/shell_file.json"));
    EXPECT_EQ(requestsSettled(changedPatch, c.patchRequests), c.patchRequests);
    EXPECT_EQ(requestsSettled(kChanged, c.patched ? 1 : 2), c.patched ? 1 : 2);
    EXPECT_EQ(requestsSettled(otherPatch, c.otherPatched ? 1 : 0), c.otherPatched ? 1 : 0);
    EXPECT_EQ(requestsSettled(kAlsoChanged, c.otherPatched ? 1 : 2), c.otherPatched ? 1 : 2);
    EXPECT_EQ(requestsSettled(PatchIndex::INDEX_FILE, c.indexRequested ? 1 : 0),
              c.indexRequested ? 1 : 0);
    EXPECT_EQ(requests("same.bin"), 1);
    EXPECT_EQ(screen().totalShellFiles, 2);
    EXPECT_EQ(screen().totalDownloadCount, 2);
    EXPECT_THAT(patchLog(), testing::HasSubstr(c.logged));
    // Patches are never kept on the device.
    EXPECT_FALSE(fs::exists(shellPath("configs/patches")));
    EXPECT_FALSE(fs::exists(shellPath(PatchIndex::INDEX_FILE)));
    expectNothingOutsideShell();
}

// A signed release is patched too: the result's SHA-256 is computed and
// checked against the envelope like a whole download's.
TEST_F(PatchDeliveryTest, SignedReleaseIsPatchedAndChecked) {
    auto key = fw::ed25519Generate();
    ASSERT_TRUE(key) << key.error();
    fw::Settings settings;
    settings.releaseKeys = std::vector<std::string>{fw::toHex(key->publicKey)};
    fw::Settings::set(settings);
    const auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count() +
                         86400;

    serveFiles(first_);
    ReleaseSigning signing{key->privatePem, 10, expires};
    ASSERT_TRUE(publishFolder(packageDir(), 1, &signing));
    launch();
    ASSERT_TRUE(runUntilLobby()) << shellStatusName(status()) << " " << message().value_or("");
    quit();
    fs::copy(packageDir(), earlier(), fs::copy_options::recursive);

    serveFiles(second_);
    signing.release = 11;
    PatchSources sources{{earlier()}, 0};
    ASSERT_TRUE(publishFolder(packageDir(), 2, &signing, &sources));
    log_->clear();
    launch();
    ASSERT_TRUE(runUntilLobby()) << shellStatusName(status()) << " " << message().value_or("");
    expectDevice(second_, krtest::readFile(packageDir() / "configs/shell_file.json"));
    EXPECT_EQ(requestsSettled(kChanged, 1), 1);
    EXPECT_EQ(requestsSettled(kAlsoChanged, 1), 1);
    EXPECT_EQ(requestsSettled(patchOf(kChanged), 1), 1);
    EXPECT_THAT(patchLog(), testing::HasSubstr("a.bin: patched"));
    EXPECT_THAT(patchLog(), testing::Not(testing::HasSubstr("whole file")));
}

void damageMiddleByte(PatchDeliveryTest& fixture, bool indexed);

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchDeliveryTest,
    ::testing::Values(
        PatchCase{"Patched", true, true, 1, true, "a.bin: patched", nullptr},
        // The earlier release the patches were made from held other bytes
        // than the device: no patch from the device's version.
        PatchCase{"PatchFromAnotherVersion", false, true, 0, true,
                  "1 of 2 planned files have a patch",
                  [](PatchDeliveryTest& fixture) { fixture.patchFromOtherBytes(); }},
        PatchCase{"DamagedPatch", false, true, 1, true, "the patch's MD5 is",
                  [](PatchDeliveryTest& fixture) { damageMiddleByte(fixture, false); }},
        // Damaged, and the index names the damaged patch.
        PatchCase{"PatchThatDoesNotApply", false, true, 1, true, "cannot apply",
                  [](PatchDeliveryTest& fixture) { damageMiddleByte(fixture, true); }},
        // A sound patch from the device's version to other bytes.
        PatchCase{"PatchToOtherBytes", false, true, 1, true, "the result's MD5 is",
                  [](PatchDeliveryTest& fixture) { fixture.patchToOtherBytes(); }},
        PatchCase{"PatchMissing", false, true, 1, true, "HTTP 404",
                  [](PatchDeliveryTest& fixture) {
                      fs::remove(fixture.served(fixture.patchOf(PatchDeliveryTest::kChanged)));
                  }},
        PatchCase{"FileOverTheLimit", false, true, 0, true,
                  "a.bin: whole file (over the limit of 100000",
                  [](PatchDeliveryTest&) { setPatchLimit(100000); }},
        PatchCase{"PatchesOff", false, false, 0, false, "",
                  [](PatchDeliveryTest&) { setPatchLimit(0); }},
        PatchCase{
            "NoIndex", false, false, 0, true,
            "no patches in this pass: the server has none (HTTP 404)",
            [](PatchDeliveryTest& fixture) { fs::remove(fixture.served(PatchIndex::INDEX_FILE)); }},
        PatchCase{"IndexRefused", false, false, 0, true, "no patches in this pass: refused",
                  [](PatchDeliveryTest& fixture) {
                      krtest::writeFile(fixture.served(PatchIndex::INDEX_FILE), "{\"format\": 99}");
                  }}),
    [](const auto& test) { return std::string(test.param.name); });

void damageMiddleByte(PatchDeliveryTest& fixture, bool indexed) {
    std::string patch =
        krtest::readFile(fixture.served(fixture.patchOf(PatchDeliveryTest::kChanged)));
    patch[patch.size() / 2] = static_cast<char>(patch[patch.size() / 2] ^ 0x40);
    fixture.replacePatch(PatchDeliveryTest::kChanged, patch, indexed);
}

}  // namespace
}  // namespace delivery
