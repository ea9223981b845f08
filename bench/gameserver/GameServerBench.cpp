// Frames per second and MB/s of the game-server client's two pipelines, for
// 200-byte and 4 KB JSON bodies, encrypted as the game server does:
//   Build: request record -> JSON text -> AES -> header + body in the outgoing
//          queue (Communicator::serializerSend, no connection).
//   Read:  frame bytes -> PacketFrameReader -> AES -> command text (what the
//          receive thread does before queueing).
// Bytes are counted as plaintext body bytes. The log is off: its lines would
// measure the terminal. Keys are random per run.
#include <benchmark/benchmark.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "BaseModel/Communicator.h"
#include "BaseModel/PacketFrameReader.h"
#include "ShellRequestModel/BaseRequest.h"
#include "framework/core/Log.h"
#include "framework/core/Settings.h"
#include "util/Base64.h"
#include "util/KRCryptoHelper.h"
#include "util/KRJSONConverter.h"
#include "util/RecordCodecDefinition.h"

struct BenchRequest : BaseRequest {
    std::int32_t seat = 3;
    double bet = 1.25;
    std::optional<std::string> pad;
    KR_RECORD_WITH_BASE(BenchRequest, BaseRequest, seat, bet, pad)
};
KR_GAMESERVER_RECORD(BenchRequest);

namespace {

std::vector<std::uint8_t> randomBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    RAND_bytes(bytes.data(), static_cast<int>(size));
    return bytes;
}

void installKeys() {
    static const bool installed = [] {
        fw::Settings settings;
        settings.communicationCryptKey = Base64::encodeBase64String(randomBytes(16));
        settings.communicationAuthKey = Base64::encodeBase64String(randomBytes(16));
        fw::Settings::set(settings);
        fw::Log::setLevel(fw::LOG_NONE);
        return true;
    }();
    (void)installed;
}

// A request whose JSON text is exactly `size` bytes.
BenchRequest requestOfSize(std::size_t size) {
    BenchRequest request;
    request.actk = "0123456789abcdef0123456789abcdef";
    request.cmd = 101;
    request.pad = "";
    const std::size_t base = recordCodec<BenchRequest>().write(&request)->size();
    request.pad = std::string(size - base, 'x');
    return request;
}

class MemoryStream : public fw::InputStream {
public:
    explicit MemoryStream(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    fw::Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        const std::size_t size = std::min(buffer.size(), bytes_.size() - at_);
        std::memcpy(buffer.data(), bytes_.data() + at_, size);
        at_ += size;
        return size;
    }

private:
    const std::vector<std::uint8_t>& bytes_;
    std::size_t at_ = 0;
};

void BM_BuildFrame(benchmark::State& state) {
    installKeys();
    const auto size = static_cast<std::size_t>(state.range(0));
    const BenchRequest request = requestOfSize(size);
    Communicator client;
    client.isEncrypted = true;
    int queued = 0;
    for (auto _ : state) {
        if (!client.serializerSend(request).isOk()) state.SkipWithError("not queued");
        // Emptied well within the client's queue bound (200 frames, 1 MiB
        // by default), which refuses requests beyond it.
        if (++queued == 128) {
            state.PauseTiming();
            std::lock_guard lock(client.testObject02);
            client.outputByteArrayToSend.clear();
            queued = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void BM_ReadFrame(benchmark::State& state) {
    installKeys();
    const auto size = static_cast<std::size_t>(state.range(0));
    const BenchRequest request = requestOfSize(size);
    const std::string json = *recordCodec<BenchRequest>().write(&request);
    const auto body = *KRCryptoHelper::encrypt(std::vector<std::uint8_t>(json.begin(), json.end()));
    std::vector<std::uint8_t> frame =
        Communicator::generateHeader(static_cast<std::int32_t>(body.size()), true);
    frame.insert(frame.end(), body.begin(), body.end());
    for (auto _ : state) {
        MemoryStream stream(frame);
        PacketFrameReader reader(stream, [] { return true; });
        auto header = reader.readHeader();
        auto read = reader.readBody((*header)->bodyLength);
        auto text = KRCryptoHelper::decrypt(*read);
        auto command = KRJSONConverter::formatToString(*text);
        benchmark::DoNotOptimize(command);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

BENCHMARK(BM_BuildFrame)->Arg(200)->Arg(4096);
BENCHMARK(BM_ReadFrame)->Arg(200)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
