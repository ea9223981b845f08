// The framework's foundation: posted tasks, the log's levels and JSON record
// mapping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/Json.h"
#include "framework/core/Log.h"
#include "framework/core/PresentPages.h"
#include "framework/core/Record.h"
#include "framework/gfx/Application.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

// ---------------------------------------------------------------------------
// Posted tasks

class CountingListener : public fw::ApplicationListener {
public:
    // Counts render calls, so a task can record how many frames came before it.
    void render() override { ++frames; }
    int frames = 0;
};

struct TaskRun {
    int thread;
    int sequence;
    // A value of 0 proves the task ran in the same runFrame that rendered the first frame, before
    // that render.
    int framesBefore;  // frames rendered when the task ran
    bool onRenderThread;
};

// Four threads post 200 tasks each, 800 in total. None may run until a frame is run. Then all of
// them run on the render thread, before the render, and in the order each thread posted them.
TEST(PostedTasks, RunOnTheRenderThreadInOrderBeforeTheNextFrame) {
    CountingListener listener;
    fw::ApplicationConfiguration config;
    config.display = fw::DisplayMode::None;
    fw::Application app(listener, config);
    app.start();

    constexpr int THREADS = 4, TASKS = 200;
    // Tasks run only on the render thread, one after another, so no lock is needed. onRenderThread
    // checks that assumption.
    std::vector<TaskRun> runs;  // written on the render thread only
    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < TASKS; ++i) {
                app.postRunnable([&, t, i] {
                    runs.push_back({t, i, listener.frames, app.isRenderThread()});
                });
            }
        });
    }
    for (auto& p : posters) p.join();
    EXPECT_TRUE(runs.empty()) << "tasks ran outside a frame";

    app.runFrame(0.016f);
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(THREADS * TASKS));
    // Holds the next sequence number expected from each poster. Tasks from different threads may
    // interleave, but each thread's own tasks must come in order 0, 1, 2, and so on.
    std::vector<int> next(THREADS, 0);
    for (const auto& run : runs) {
        EXPECT_TRUE(run.onRenderThread);
        EXPECT_EQ(run.framesBefore, 0) << "a task ran after the frame it was posted before";
        EXPECT_EQ(run.sequence, next[static_cast<std::size_t>(run.thread)]++)
            << "thread " << run.thread << " out of order";
    }
    EXPECT_EQ(listener.frames, 1);
}

TEST(PostedTasks, TaskPostedByATaskRunsBeforeTheFollowingFrame) {
    CountingListener listener;
    fw::ApplicationConfiguration config;
    config.display = fw::DisplayMode::None;
    fw::Application app(listener, config);
    app.start();
    int ranAtFrame = -1;
    // The outer task runs in the first frame and posts the inner task while the queue is being
    // drained.
    app.postRunnable([&] { app.postRunnable([&] { ranAtFrame = listener.frames; }); });
    app.runFrame(0.016f);
    // The inner task was posted during the first frame's drain and does not run in that same pass.
    EXPECT_EQ(ranAtFrame, -1);
    app.runFrame(0.016f);
    // It runs in the second frame, before that frame's render, so it sees frames equal to 1.
    EXPECT_EQ(ranAtFrame, 1);
}

// run(): a task posted while the loop waits for its next frame runs then,
// not a frame later; and tasks that keep posting tasks never starve the
// frames.
class FrameTimes : public fw::ApplicationListener {
  public:
    // Holds a reference to a pointer so the listener can exist before the Application. The test
    // fills the pointer in once the app is constructed.
    explicit FrameTimes(fw::Application*& app) : app_(app) {}
    void render() override {
        ++frames;
        if (frames == 1) firstFrame = std::chrono::steady_clock::now();
        // Ending the loop after the third frame makes app.run() return. The count only reaches 3
        // if the endless task chain lets frames through.
        if (frames >= 3 && app_ != nullptr) app_->exit();
    }
    int frames = 0;
    std::chrono::steady_clock::time_point firstFrame;

  private:
    fw::Application*& app_;
};

TEST(PostedTasks, RunBetweenFramesAsTheyArriveWithoutHoldingFramesBack) {
    fw::Application* current = nullptr;
    FrameTimes listener(current);
    fw::ApplicationConfiguration config;
    config.display = fw::DisplayMode::None;
    // Frames come 500 ms apart, which leaves a wide gap for a task to arrive between them.
    config.framesPerSecond = 2;  // a frame every 500 ms
    fw::Application app(listener, config);
    current = &app;

    std::atomic<bool> posted{false};
    std::optional<std::chrono::steady_clock::duration> latency;
    // A few million tasks run in a second: the cap is far beyond what the
    // three frames leave room for, and still ends a loop that ignored them.
    constexpr long kEndless = 200'000'000;
    long endless = 0;
    std::thread poster([&] {
        // The task is posted 100 ms into the run, while the loop is waiting between frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto sent = std::chrono::steady_clock::now();
        app.postRunnable([&, sent] {
            latency = std::chrono::steady_clock::now() - sent;
            // A task that posts itself again and again.
            struct Again {
                fw::Application* app;
                long* count;
                void operator()() const {
                    if (++*count < kEndless) app->postRunnable(*this);
                }
            };
            Again{&app, &endless}();
        });
        // Set after the post call returns. Checking it after join shows the poster thread really
        // posted.
        posted = true;
    });
    const auto start = std::chrono::steady_clock::now();
    app.run();
    poster.join();
    ASSERT_TRUE(posted);
    ASSERT_TRUE(latency.has_value());
    // Anything under 250 ms means the task ran while the loop waited, well before the 500 ms frame
    // boundary.
    EXPECT_LT(*latency, std::chrono::milliseconds(250)) << "the task waited for the next frame";
    EXPECT_EQ(listener.frames, 3);
    // Three frames at 2 per second take about a second, not the time of
    // millions of tasks.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The chain stopped short of its cap, so run() ended through exit() after three frames, not
    // because the tasks ran out.
    EXPECT_LT(endless, kEndless);
}

// ---------------------------------------------------------------------------
// Log levels

TEST(Log, LevelFiltersEachKindOfLine) {
    struct Case {
        int level;
        bool error, info, debug;
    };
    // Each level keeps its own kind of line and every more severe one: NONE keeps nothing and
    // DEBUG keeps all three.
    const Case cases[] = {
        {fw::LOG_NONE, false, false, false},
        {fw::LOG_ERROR, true, false, false},
        {fw::LOG_INFO, true, true, false},
        {fw::LOG_DEBUG, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // The capture sets the log level for its own lifetime, so each case starts fresh.
        krtest::LogCapture capture(c.level);
        fw::Log::error("tag", "an error");
        fw::Log::log("tag", "some info");
        fw::Log::debug("tag", "a detail");
        EXPECT_EQ(capture.contains("tag: an error"), c.error);
        EXPECT_EQ(capture.contains("tag: some info"), c.info);
        EXPECT_EQ(capture.contains("tag: a detail"), c.debug);
    }
}

TEST(Log, LinesFromManyThreadsStayWhole) {
    krtest::LogCapture capture(fw::LOG_DEBUG);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) fw::Log::log(krtest::numbered("T", t), krtest::numbered("line ", i));
        });
    }
    for (auto& t : threads) t.join();
    const auto lines = capture.lines();
    // Four threads of 100 lines each must give exactly 400 captured lines. A torn or merged line
    // would change the count.
    EXPECT_EQ(lines.size(), 400u);
    // The test expects all 100 lines of one thread under its tag "T2", none lost or split.
    EXPECT_EQ(capture.messages("T2").size(), 100u);
}

// ---------------------------------------------------------------------------
// JSON records

struct EndpointsConfig {
    std::string versionCheckRequestURL;
    std::string QueryStringRequestURL;
    // Non-default initial values let the read tests show that a member missing from the JSON keeps
    // its initial value.
    std::string packageDownloadURL = "unset";
    // An optional member may be absent from the text, and an empty one is left out when the record
    // is written.
    std::optional<std::string> shellListURL;
    int retries = 3;
    KR_RECORD(EndpointsConfig, versionCheckRequestURL, QueryStringRequestURL, packageDownloadURL,
              shellListURL, retries)
};

struct Entry {
    std::string fileName;
    std::string checksum;
    KR_RECORD(Entry, fileName, checksum)
};

struct EntryList {
    std::vector<Entry> files;
    std::optional<Entry> lobby;
    KR_RECORD(EntryList, files, lobby)
};

TEST(JsonRecords, StrictMappingRefusesUnknownMembersLenientIgnoresThem) {
    const std::string text = R"({"versionCheckRequestURL": "https://a/v", "extra": 1})";
    const auto strict = fw::json::readText<EndpointsConfig>(text, fw::json::Mapping::Strict);
    ASSERT_FALSE(strict);
    // The strict read's error must name the unknown member.
    EXPECT_NE(strict.error().find("extra"), std::string::npos);

    // The same text read leniently succeeds, and the known member is still filled.
    const auto lenient = fw::json::readText<EndpointsConfig>(text, fw::json::Mapping::Lenient);
    ASSERT_TRUE(lenient) << lenient.error();
    EXPECT_EQ(lenient->versionCheckRequestURL, "https://a/v");
}

TEST(JsonRecords, MissingMembersKeepTheirInitialValues) {
    const auto config =
        fw::json::readText<EndpointsConfig>(R"({"QueryStringRequestURL": "q"})", fw::json::Mapping::Strict);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->QueryStringRequestURL, "q");
    // Members absent from the text keep their defaults: an empty string, "unset", an empty
    // optional and 3.
    EXPECT_EQ(config->versionCheckRequestURL, "");
    EXPECT_EQ(config->packageDownloadURL, "unset");
    EXPECT_FALSE(config->shellListURL.has_value());
    EXPECT_EQ(config->retries, 3);
}

TEST(JsonRecords, BadInputFailsTheRead) {
    const char* const bad[] = {
        "",                                        // empty
        "{",                                       // not JSON
        "[1, 2]",                                  // not an object
        R"({"retries": "three"})",                 // wrong type
        R"({"retries": 1.5})",                     // not an integer
        R"({"versionCheckRequestURL": null})",     // null for a text
    };
    // Even a lenient read fails on all of these. Leniency only ignores unknown members; it does
    // not forgive a wrong type, a non-integer or a null for text.
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(fw::json::readText<EndpointsConfig>(text, fw::json::Mapping::Lenient));
    }
}

TEST(JsonRecords, WritingLeavesOutAbsentOptionalsAndKeepsFieldOrder) {
    EndpointsConfig config;
    config.versionCheckRequestURL = "v";
    // The output has no spaces and lists members in KR_RECORD order. shellListURL is missing
    // because it holds no value.
    EXPECT_EQ(fw::json::writeText(config),
              R"({"versionCheckRequestURL":"v","QueryStringRequestURL":"","packageDownloadURL":"unset","retries":3})");
    config.shellListURL = "s";
    EXPECT_NE(fw::json::writeText(config).find(R"("shellListURL":"s")"), std::string::npos);
}

TEST(JsonRecords, TextThatIsNotUtf8IsWrittenWithoutThrowing) {
    // The byte 0xC3 starts a two-byte UTF-8 sequence but is followed by "(", so the name is not
    // valid UTF-8. Writing must not throw, and the written text must read back strictly.
    Entry entry{"bad\xc3(name", "00"};
    std::string text;
    EXPECT_NO_THROW(text = fw::json::writeText(entry));
    EXPECT_TRUE(fw::json::readText<Entry>(text, fw::json::Mapping::Strict));
}

TEST(JsonRecords, NestedRecordsRoundTripThroughAFile) {
    krtest::TempDir dir;
    EntryList list;
    list.files = {{"classes/lobby.jar", "0123abcd"}, {"a%20b.png", "ffff"}};
    list.lobby = Entry{"x", "y"};
    const auto file = fw::FileHandle::absolute((dir / "configs/list.json").string());
    // The "configs" folder does not exist yet, so the test requires writeString to create it. The
    // 2 asks for indented output, which must still read back.
    ASSERT_TRUE(file.writeString(fw::json::writeText(list, 2), false));
    const auto back = fw::json::readFile<EntryList>(file, fw::json::Mapping::Strict);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->files.size(), 2u);
    EXPECT_EQ(back->files[1].fileName, "a%20b.png");
    EXPECT_EQ(back->lobby->checksum, "y");

    // A member unknown to a nested record fails a strict read too.
    EXPECT_FALSE(fw::json::readText<EntryList>(R"({"files": [{"fileName": "a", "size": 1}]})",
                                               fw::json::Mapping::Strict));
    // A missing file fails the read as well.
    EXPECT_FALSE(fw::json::readFile<EntryList>(fw::FileHandle::absolute((dir / "none.json").string()),
                                               fw::json::Mapping::Strict));
}

// A whole file read with its pages present: every byte in order, whatever the
// size (an empty file maps nothing; a large one spans many pages), and kept
// by a move.
TEST(PresentBytes, HoldAWholeFileOfAnySizeAndMoveWithIt) {
    krtest::TempDir dir;
    // 0 bytes maps nothing, 1 byte and 4096 bytes fit in one page, and 300 KiB plus 7 spans many
    // pages and ends partway through one.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{300 * 1024 + 7}}) {
        std::string content(size, '\0');
        // The pattern repeats every 251 bytes, which does not divide 4096, so a page read at the
        // wrong offset would change the bytes. For example, bytes 0 and 1 hold 7 and 138.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + 7) % 251);
        const auto path = dir / ("file-" + std::to_string(size));
        krtest::writeFile(path, content);

        auto read = fw::PresentBytes::readFile(path.string());
        ASSERT_TRUE(read.isOk()) << read.error();
        // The bytes must survive both a move construction and a move assignment into a
        // default-constructed object.
        fw::PresentBytes moved = std::move(*read);
        fw::PresentBytes assigned;
        assigned = std::move(moved);
        ASSERT_EQ(assigned.size(), size);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(assigned.data()), assigned.size()),
                  content)
            << size << " bytes";
    }
}

}  // namespace
