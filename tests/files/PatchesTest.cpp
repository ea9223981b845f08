// Patches between module-file versions: made and applied over real files
// with real zstd, refused when damaged, misapplied or too large; the patch
// index read strictly.
#include "filelist/Patches.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "filelist/ShellFiles.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The same seed always gives the same bytes. Each byte is the low 8 bits of one mt19937 draw.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// `base` with small edits spread through it: bytes overwritten, inserted
// and removed every 64 KiB or so.
std::string edited(std::string base) {
    // The fixed seed makes the edits identical on every run. Offsets start at 1000 and step by
    // 65536 within the string as it is being edited. For 1 MiB that gives offsets 1000 through
    // 984040, which is 16 edits, stopping once fewer than 100 bytes would follow.
    std::mt19937 random(7);
    for (std::size_t at = 1000; at + 100 < base.size(); at += 65536) {
        switch (random() % 3) {
            case 0:
                // The replacement text is exactly 16 characters, so overwriting keeps the size.
                // The insert and erase branches shift everything after them.
                base.replace(at, 16, "overwritten here");
                break;
            case 1:
                base.insert(at, "inserted " + std::to_string(at));
                break;
            default:
                base.erase(at, 40);
                break;
        }
    }
    return base;
}

// The span points into `text`'s buffer, so it is valid only while that string lives unchanged.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A read failure becomes text instead of an error, so an EXPECT_EQ against it fails with the
// reason shown.
std::string md5(const fs::path& file) {
    auto digest = ShellFiles::encrypt(file.string());
    return digest ? *digest : "unreadable: " + digest.error();
}

class PatchesTest : public ::testing::Test {
  protected:
    // Writes `old` and `patch`, applies, and returns the result.
    fw::Result<AppliedPatch> apply(const std::string& old, const std::string& patch,
                                   std::uint64_t maxBytes = 4u << 20) {
        krtest::writeFile(oldFile, old);
        krtest::writeFile(patchFile, patch);
        return applyPatch(oldFile, patchFile, outFile, maxBytes);
    }
    // A failed make is reported through EXPECT and yields an empty patch, so the calling test goes
    // on and fails on its own checks.
    std::string patchOf(const std::string& old, const std::string& fresh, int level = 19) {
        auto patch = makePatch(bytesOf(old), bytesOf(fresh), level);
        EXPECT_TRUE(patch) << patch.error();
        return patch ? std::string(patch->begin(), patch->end()) : std::string();
    }
    // Output goes to shell.log, which callers print when the command's exit code is not 0.
    int shell(const std::string& command) {
        return krtest::runCommand({"sh", "-c", command}, dir / "shell.log");
    }

    krtest::TempDir dir;
    fs::path oldFile = dir / "old.bin";
    fs::path newFile = dir / "new.bin";
    fs::path patchFile = dir / "change.zst";
    // The output is a separate ".partial" path, so tests can check that a failed apply leaves
    // nothing there.
    fs::path outFile = dir / "result.partial";
};

// --- Making and applying -------------------------------------------------------

TEST_F(PatchesTest, RoundTripGivesTheExactNewVersion) {
    const std::string megabyte = randomBytes(1 << 20, 1);
    struct Case {
        const char* name;
        std::string old;
        std::string fresh;
        std::size_t maxPatch;
    };
    // maxPatch bounds each patch to show it reuses the old version. For example, a 1 MiB file with
    // its last 148576 bytes moved to the front must patch in at most 1 KiB.
    const Case cases[] = {
        {"small edits spread through 1 MB", megabyte, edited(megabyte), 8 << 10},
        {"a block moved from the end to the front", megabyte,
         megabyte.substr(900000) + megabyte.substr(0, 900000), 1 << 10},
        {"unchanged", megabyte, megabyte, 1 << 10},
        {"from an empty file", "", "brand new\n", 100},
        {"to an empty file", megabyte, "", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected result is written to newFile so its MD5 comes from the same function the
        // apply result uses.
        krtest::writeFile(newFile, c.fresh);
        const std::string patch = patchOf(c.old, c.fresh);
        EXPECT_LE(patch.size(), c.maxPatch);

        auto applied = apply(c.old, patch);
        ASSERT_TRUE(applied) << applied.error();
        EXPECT_EQ(applied->size, c.fresh.size());
        EXPECT_EQ(applied->md5, md5(newFile));
        // The comparison sits inside EXPECT_TRUE so a mismatch does not print megabytes of
        // content, as EXPECT_EQ on strings would.
        EXPECT_TRUE(krtest::readFile(outFile) == c.fresh);
    }
}

TEST_F(PatchesTest, FilesAndBytesMakeTheSamePatch) {
    const std::string old = randomBytes(200000, 2);
    const std::string fresh = edited(old);
    krtest::writeFile(oldFile, old);
    krtest::writeFile(newFile, fresh);
    // Both are made at level 5, so byte-equal outputs show the file and byte forms of makePatch
    // encode identically.
    auto fromFiles = makePatch(oldFile, newFile, 5);
    ASSERT_TRUE(fromFiles) << fromFiles.error();
    EXPECT_EQ(std::string(fromFiles->begin(), fromFiles->end()), patchOf(old, fresh, 5));

    EXPECT_FALSE(makePatch(dir / "missing", newFile, 5));
    // Level 0 and one past maxPatchLevel() are outside the accepted range and must fail as
    // Invalid, unlike the missing file, which only has to fail.
    for (int level : {0, maxPatchLevel() + 1}) {
        EXPECT_EQ(makePatch(oldFile, newFile, level).kind(), fw::ErrorKind::Invalid) << level;
    }
}

// A patch made by the zstd command ("--patch-from") applies as well.
TEST_F(PatchesTest, AppliesWhatTheZstdCommandMakes) {
    const std::string old = randomBytes(300000, 3);
    const std::string fresh = edited(old);
    krtest::writeFile(oldFile, old);
    krtest::writeFile(newFile, fresh);
    // This needs the zstd command on the PATH. A non-zero exit shows the command's output from
    // shell.log.
    ASSERT_EQ(shell("zstd -q -f --patch-from=" + oldFile.string() + " " + newFile.string() +
                    " -o " + patchFile.string()),
              0)
        << krtest::readFile(dir / "shell.log");
    auto applied = applyPatch(oldFile, patchFile, outFile, 1 << 20);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(applied->md5, md5(newFile));
}

TEST_F(PatchesTest, DamagedOrMisappliedPatchLeavesNoResult) {
    const std::string old = randomBytes(1 << 20, 4);
    const std::string fresh = edited(old);
    const std::string patch = patchOf(old, fresh);
    // The patch must be large enough that the middle byte lies inside compressed data, not the
    // frame header.
    ASSERT_GT(patch.size(), 100u);
    std::string flipped = patch;
    // XOR 0x40 flips one bit of the middle byte. The last byte gets its lowest bit flipped, and
    // otherOld differs from old by one bit a third of the way in.
    flipped[patch.size() / 2] = static_cast<char>(flipped[patch.size() / 2] ^ 0x40);
    std::string lastFlipped = patch;
    lastFlipped.back() = static_cast<char>(lastFlipped.back() ^ 0x01);
    std::string otherOld = old;
    otherOld[old.size() / 3] = static_cast<char>(otherOld[old.size() / 3] ^ 0x01);

    struct Case {
        const char* name;
        std::string old;
        std::string patch;
    };
    const Case cases[] = {
        {"a byte flipped in the middle", old, flipped},
        {"the checksum flipped", old, lastFlipped},
        {"cut short", old, patch.substr(0, patch.size() - 10)},
        {"only the header", old, patch.substr(0, 8)},
        {"bytes after the frame", old, patch + "x"},
        {"two frames", old, patch + patch},
        {"not zstd", old, "PK\x03\x04 a zip file"},
        {"empty", old, ""},
        {"another old version (one byte differs)", otherOld, patch},
        {"another old version (cut short)", old.substr(0, old.size() - 1), patch},
        {"the new version as the old", fresh, patch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A result of an earlier attempt is there: a failure removes it too.
        krtest::writeFile(outFile, "earlier attempt");
        auto applied = apply(c.old, c.patch);
        EXPECT_FALSE(applied);
        // Every damaged or misapplied case must fail with kind Invalid, not merely fail.
        EXPECT_EQ(applied.kind(), fw::ErrorKind::Invalid) << applied.error();
        EXPECT_FALSE(fs::exists(outFile));
    }
    // The unaltered patch still applies, so the refusals above come from the damage and not from
    // the setup.
    ASSERT_TRUE(apply(old, patch)) << "the undamaged patch applies";
}

TEST_F(PatchesTest, RefusesBeyondTheLimitBeforeWriting) {
    const std::string small = randomBytes(1000, 5);
    const std::string large = randomBytes(5000, 6);
    struct Case {
        const char* name;
        std::string old;
        std::string fresh;
        std::uint64_t maxBytes;
        std::size_t padding;  // bytes appended to the patch
        const char* reason;   // nullptr: applied
    };
    // The limit is inclusive. For example, 5000-byte versions pass with maxBytes 5000 but fail
    // with 4999, the message naming old.bin for the input and the result size for the output.
    // Appending 2000 'x' bytes to a patch of a 1000-byte file refuses it by patch length, naming
    // change.zst.
    const Case cases[] = {
        {"the old version is larger", large, small, 4999, 0, "old.bin: 5000 bytes"},
        {"the new version is larger", small, large, 4999, 0, "the result would be 5000 bytes"},
        {"the patch is longer than any within the limit", small, small, 1000, 2000, "change.zst: "},
        {"both at the limit", large, large, 5000, 0, nullptr},
        {"no limit", small, large, std::numeric_limits<std::uint64_t>::max(), 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto applied =
            apply(c.old, patchOf(c.old, c.fresh) + std::string(c.padding, 'x'), c.maxBytes);
        if (c.reason == nullptr) {
            EXPECT_TRUE(applied) << applied.error();
            continue;
        }
        ASSERT_FALSE(applied);
        EXPECT_NE(applied.error().find(c.reason), std::string::npos) << applied.error();
        // Every refusal carries "more than the limit" and leaves no output file.
        EXPECT_NE(applied.error().find("more than the limit"), std::string::npos)
            << applied.error();
        EXPECT_FALSE(fs::exists(outFile));
    }
}

// Frames that state too little to be checked are refused, whatever they
// hold: no content size (the result's size unknown before writing), no
// content checksum (a wrong old version would go unnoticed).
TEST_F(PatchesTest, RefusesFramesThatStateTooLittle) {
    const std::string old = randomBytes(50000, 8);
    krtest::writeFile(oldFile, old);
    krtest::writeFile(newFile, edited(old));
    // Both commands share this prefix and differ only in the flag that drops content size or
    // checksum.
    const std::string patchFrom = "zstd -q -f --patch-from=" + oldFile.string();
    const struct {
        const char* name;
        std::string command;
        const char* reason;
    } cases[] = {
        {"no content size",
         patchFrom + " --no-content-size " + newFile.string() + " -o " + patchFile.string(),
         "content size"},
        {"no checksum", patchFrom + " --no-check " + newFile.string() + " -o " + patchFile.string(),
         "no content checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(shell(c.command), 0) << krtest::readFile(dir / "shell.log");
        auto applied = applyPatch(oldFile, patchFile, outFile, 1 << 20);
        ASSERT_FALSE(applied);
        EXPECT_NE(applied.error().find(c.reason), std::string::npos) << applied.error();
        EXPECT_FALSE(fs::exists(outFile));
    }
}

TEST_F(PatchesTest, NeverWritesOverItsInput) {
    const std::string old = randomBytes(1000, 9);
    krtest::writeFile(oldFile, old);
    krtest::writeFile(patchFile, patchOf(old, "new"));
    // An output path equal to either input is refused. The checks below show old.bin unchanged and
    // the patch still present.
    EXPECT_FALSE(applyPatch(oldFile, patchFile, oldFile, 1 << 20));
    EXPECT_FALSE(applyPatch(oldFile, patchFile, patchFile, 1 << 20));
    EXPECT_TRUE(krtest::readFile(oldFile) == old);
    EXPECT_TRUE(fs::exists(patchFile));
}

// --- The index -----------------------------------------------------------------

const std::string FROM = "0123456789abcdef0123456789abcdef";
// FROM and SUM are 32 lowercase hex digits, each the other reversed.
const std::string SUM = "fedcba9876543210fedcba9876543210";

// The file name and entry are spliced in as raw JSON, so callers pass tokens with their own
// quotes. This lets a case put a number or null where a string belongs.
std::string indexWith(const std::string& fileName, const std::string& entry) {
    return R"({"format": 1, "patches": {")" + fileName + R"(": [)" + entry + "]}}";
}

std::string entryWith(const std::string& from, const std::string& path, const std::string& size,
                      const std::string& md5) {
    return R"({"from": )" + from + R"(, "path": )" + path + R"(, "size": )" + size +
           R"(, "md5": )" + md5 + "}";
}

TEST(PatchIndexTest, WrittenIndexReadsBackAndFinds) {
    PatchIndex index;
    ASSERT_TRUE(index.add("classes/lobby.jar", {FROM, "configs/patches/lobby.1.zst", 120, SUM}));
    ASSERT_TRUE(index.add("classes/lobby.jar", {SUM, "configs/patches/lobby.2.zst", 99, FROM}));
    ASSERT_TRUE(index.add("img/a%20b.png", {FROM, "configs/patches/a_b.zst", 7, SUM}));
    // The same "from" again replaces the earlier entry.
    ASSERT_TRUE(index.add("img/a%20b.png", {FROM, "configs/patches/a_b.zst", 8, SUM}));
    // An entry with an empty "from" is refused by add.
    EXPECT_FALSE(index.add("img/a%20b.png", {"", "configs/patches/a_b.zst", 8, SUM}));
    // Three entries: two for the lobby jar and one for the picture, whose second add replaced the
    // first.
    EXPECT_EQ(index.size(), 3u);

    auto read = PatchIndex::parse(index.toJson());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->toJson(), index.toJson());
    // An uppercase "from" still finds the entry stored under lowercase SUM, so lookup ignores hex
    // case.
    const PatchEntry* found = read->find("classes/lobby.jar", "FEDCBA9876543210FEDCBA9876543210");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path, "configs/patches/lobby.2.zst");
    EXPECT_EQ(found->size, 99u);
    EXPECT_EQ(found->md5, FROM);
    ASSERT_NE(read->find("img/a%20b.png", FROM), nullptr);
    EXPECT_EQ(read->find("img/a%20b.png", FROM)->size, 8u);
    EXPECT_EQ(read->find("img/a%20b.png", SUM), nullptr);
    // File names are matched as written: "%20" is not decoded to a space.
    EXPECT_EQ(read->find("img/a b.png", FROM), nullptr);
    EXPECT_EQ(read->find("other", FROM), nullptr);

    // Members it does not know are passed over.
    auto extended =
        PatchIndex::parse(R"({"format": 1, "generator": "x", "patches": {"a": [{"from": ")" + FROM +
                          R"(", "path": "configs/patches/a.zst", "size": 3, "md5": ")" + SUM +
                          R"(", "level": 19}], "b": []}})");
    ASSERT_TRUE(extended) << extended.error();
    EXPECT_EQ(extended->size(), 1u);
}

// `text` in double quotes, built by appending (GCC 12 at -O3 warns wrongly
// about a chain of std::string additions).
std::string quoted(const std::string& text) {
    std::string out;
    out += '"';
    out += text;
    out += '"';
    return out;
}

TEST(PatchIndexTest, RefusesAnythingButTheExpectedForm) {
    const std::string from = quoted(FROM);
    const std::string sum = quoted(SUM);
    const std::string path = "\"configs/patches/a.zst\"";
    // Each case built from this lambda differs from the valid entry checked at the end in one
    // argument only.
    const auto entry = [&](const std::string& f, const std::string& p, const std::string& s,
                           const std::string& m) {
        return indexWith("a.jar", entryWith(f, p, s, m));
    };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"not JSON", "{\"format\": 1,"},
        {"not an object", "[1]"},
        {"no format", R"({"patches": {}})"},
        {"another format", R"({"format": 2, "patches": {}})"},
        {"format as text", R"({"format": "1", "patches": {}})"},
        {"no patches", R"({"format": 1})"},
        {"patches an array", R"({"format": 1, "patches": []})"},
        {"entries not an array", R"({"format": 1, "patches": {"a": {}}})"},
        {"an entry not an object", indexWith("a", "1")},
        {"from upper case", entry(quoted(std::string(32, 'A')), path, "1", sum)},
        {"from too short", entry("\"0123\"", path, "1", sum)},
        {"from not hex", entry(quoted(std::string(32, 'g')), path, "1", sum)},
        {"from a number", entry("12", path, "1", sum)},
        {"md5 missing",
         indexWith("a", R"({"from": )" + from + R"(, "path": )" + path + R"(, "size": 1})")},
        {"md5 null", entry(from, path, "1", "null")},
        {"size negative", entry(from, path, "-1", sum)},
        {"size zero", entry(from, path, "0", sum)},
        {"size fractional", entry(from, path, "1.5", sum)},
        {"size as text", entry(from, path, "\"1\"", sum)},
        {"path a number", entry(from, "7", "1", sum)},
        {"path absolute", entry(from, "\"/configs/patches/a.zst\"", "1", sum)},
        {"path outside the folder", entry(from, "\"configs/patches/../../a.zst\"", "1", sum)},
        {"path climbing inside", entry(from, "\"configs/patches/../shell_file.json\"", "1", sum)},
        {"path elsewhere", entry(from, "\"classes/a.zst\"", "1", sum)},
        {"path the folder itself", entry(from, "\"configs/patches/\"", "1", sum)},
        {"path with a dot segment", entry(from, "\"configs/patches/./a.zst\"", "1", sum)},
        {"path with an empty segment", entry(from, "\"configs/patches//a.zst\"", "1", sum)},
        {"path with a backslash", entry(from, R"("configs/patches/..\\a.zst")", "1", sum)},
        {"path with a NUL", entry(from, R"("configs/patches/a\u0000.zst")", "1", sum)},
        {"path with a newline", entry(from, R"("configs/patches/a\n.zst")", "1", sum)},
        {"path with a percent", entry(from, "\"configs/patches/%2e%2e/a.zst\"", "1", sum)},
        {"path with a query", entry(from, "\"configs/patches/a.zst?x\"", "1", sum)},
        {"path with a fragment", entry(from, "\"configs/patches/a.zst#x\"", "1", sum)},
        {"a file name climbing out", indexWith("../a.jar", entryWith(from, path, "1", sum))},
        {"an absolute file name", indexWith("/a.jar", entryWith(from, path, "1", sum))},
        {"two patches from one version",
         indexWith("a", entryWith(from, path, "1", sum) + "," + entryWith(from, path, "2", sum))},
    };
    // Every malformed text is Invalid, and the message starts with "patch index: "; rfind at
    // position 0 tests that prefix.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto index = PatchIndex::parse(c.text);
        EXPECT_FALSE(index) << c.text;
        EXPECT_EQ(index.kind(), fw::ErrorKind::Invalid) << index.error();
        EXPECT_EQ(index.error().rfind("patch index: ", 0), 0u) << index.error();
    }
    // The well-formed entry the cases above break one member of.
    EXPECT_TRUE(PatchIndex::parse(entry(from, path, "1", sum)));
}

TEST(PatchIndexTest, RefusesAnOversizedIndexUnread) {
    krtest::TempDir dir;
    // The padding is JSON whitespace, so the padded text would parse. Only its length,
    // MAX_INDEX_BYTES beyond valid text, refuses it.
    const std::string padding(PatchIndex::MAX_INDEX_BYTES, ' ');
    const std::string text = R"({"format": 1, "patches": {}})";
    EXPECT_TRUE(PatchIndex::parse(text));
    EXPECT_FALSE(PatchIndex::parse(text + padding));

    krtest::writeFile(dir / "patches.json", text);
    // read applies the same size limit to a file. A missing file is NotFound rather than Invalid.
    EXPECT_TRUE(PatchIndex::read(dir / "patches.json"));
    krtest::writeFile(dir / "patches.json", text + padding);
    auto read = PatchIndex::read(dir / "patches.json");
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("more than the limit"), std::string::npos) << read.error();
    EXPECT_EQ(PatchIndex::read(dir / "missing.json").kind(), fw::ErrorKind::NotFound);
}

}  // namespace
