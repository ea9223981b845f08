// Planning the downloads when nothing changed: reading the stored and the
// server's list, the date test and the plan, as the boot does in PROCESSING,
// for 1,000 to 100,000 listed files. The indexed plan next to the plain
// nested scan shows why the index is there.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "filelist/ShellFiles.h"
#include "tests/files/NestedScanPlan.h"
#include "util/FileHandler.h"

namespace fs = std::filesystem;

namespace {

// Takes what the plan prints and drops it, as a terminal-less stdout would.
class DiscardBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::string checksumOf(std::size_t i) {
    char text[33];
    std::snprintf(text, sizeof text, "%016zx%016zx", static_cast<std::size_t>(i * 0x9E3779B97F4A7C15ull), ~i);
    return text;
}

struct Lists {
    std::string stored;
    std::string server;
};

std::vector<fs::path>& madeDirs() {
    static std::vector<fs::path> dirs;
    return dirs;
}

void removeLists() {
    std::error_code ignored;
    for (const fs::path& dir : madeDirs()) fs::remove_all(dir, ignored);
}

// A stored list and an equal server list of `count` files, on disk (removed
// when the program ends).
const Lists& listsOf(std::size_t count) {
    static std::map<std::size_t, Lists> made;
    auto found = made.find(count);
    if (found != made.end()) return found->second;
    const fs::path dir = fs::temp_directory_path() /
                         ("krbench-plan-" + std::to_string(::getpid()) + "-" + std::to_string(count));
    fs::create_directories(dir);
    if (madeDirs().empty()) std::atexit(&removeLists);
    madeDirs().push_back(dir);
    auto write = [&](const std::string& name, long long date) {
        std::ofstream out(dir / name);
        out << "{\"date\": " << date << ", \"files\": [\n";
        for (std::size_t i = 0; i < count; ++i) {
            out << (i ? ",\n" : "") << "  {\"fileName\": \"games/game" << i % 97 << "/asset_" << i
                << ".png\", \"checksum\": \"" << checksumOf(i) << "\"}";
        }
        out << "\n]}\n";
        return (dir / name).string();
    };
    Lists lists{write("shell_file.json", 100), write("shell_file.json.tmp", 100)};
    return made.emplace(count, lists).first->second;
}

std::vector<PackageFiles> read(const std::string& path) {
    auto list = ShellFiles::getFilesListAL(path);
    if (!list) throw std::runtime_error(list.error());
    return *list;
}

// The whole of PROCESSING as the boot does it: both lists read (entries and
// date in one reading each), the date test, the plan.
void BM_Planning(benchmark::State& state) {
    const Lists& lists = listsOf(static_cast<std::size_t>(state.range(0)));
    DiscardBuffer discard;
    std::ostream out(&discard);
    for (auto _ : state) {
        ShellListReader reader;
        auto stored = reader.read(lists.stored);
        auto server = reader.read(lists.server);
        if (!stored || !server) throw std::runtime_error("unreadable list");
        bool apply = FileHandler::CompareDates(stored->date, server->date);
        auto plan = ShellFiles::generateDownloadListAL(stored->files, server->files, out);
        if (!apply || plan) state.SkipWithError("expected an empty plan");
        benchmark::DoNotOptimize(plan);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Planning)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Peak memory of reading one server list, against the list's size: the
// peak resident size is reset (/proc/self/clear_refs), the list read, and
// the growth of the peak over the resident size before it reported.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

void BM_ReadListPeakMemory(benchmark::State& state) {
    const Lists& lists = listsOf(static_cast<std::size_t>(state.range(0)));
    const double listBytes = static_cast<double>(fs::file_size(lists.server));
    double ratio = 0;
    for (auto _ : state) {
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const long before = statusKiB("VmRSS");
        auto server = read(lists.server);
        const long peak = statusKiB("VmHWM");
        benchmark::DoNotOptimize(server);
        ratio = static_cast<double>(peak - before) * 1024.0 / listBytes;
    }
    state.counters["list_MB"] = listBytes / 1e6;
    state.counters["peak_per_list_byte"] = ratio;
}
BENCHMARK(BM_ReadListPeakMemory)
    ->Arg(100000)
    ->Arg(200000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The plan alone, indexed by name.
void BM_PlanIndexed(benchmark::State& state) {
    const Lists& lists = listsOf(static_cast<std::size_t>(state.range(0)));
    auto stored = read(lists.stored);
    auto server = read(lists.server);
    DiscardBuffer discard;
    std::ostream out(&discard);
    for (auto _ : state) {
        auto plan = ShellFiles::generateDownloadListAL(stored, server, out);
        benchmark::DoNotOptimize(plan);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlanIndexed)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The plan as a nested scan, for comparison (100,000 would take minutes).
void BM_PlanNestedScan(benchmark::State& state) {
    const Lists& lists = listsOf(static_cast<std::size_t>(state.range(0)));
    auto stored = read(lists.stored);
    auto server = read(lists.server);
    DiscardBuffer discard;
    std::ostream out(&discard);
    for (auto _ : state) {
        auto plan = krtest::nestedScanPlan(stored, server, out);
        benchmark::DoNotOptimize(plan);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlanNestedScan)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

// One planning of `count` files, for counting its instructions:
//   valgrind --tool=callgrind --toggle-collect=krbenchPlanOnce plan_bench --plan-once N
extern "C" __attribute__((noinline)) std::size_t krbenchPlanOnce(const char* stored,
                                                                   const char* server) {
    DiscardBuffer discard;
    std::ostream out(&discard);
    ShellListReader reader;
    auto local = reader.read(stored);
    auto remote = reader.read(server);
    if (!local || !remote) return 0;
    bool apply = FileHandler::CompareDates(local->date, remote->date);
    auto plan = ShellFiles::generateDownloadListAL(local->files, remote->files, out);
    return (apply ? 1 : 0) + (plan ? plan->size() : 0);
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--plan-once") {
        const Lists& lists = listsOf(std::stoul(argv[2]));
        return krbenchPlanOnce(lists.stored.c_str(), lists.server.c_str()) == 1 ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
