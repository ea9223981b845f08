// The frame reader fed an arbitrary byte stream, delivered in pieces whose
// largest size the first byte chooses; each body goes the way the receive
// thread takes it (decrypted when flagged, then turned into a command text).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "BaseModel/PacketFrameReader.h"
#include "framework/core/Log.h"
#include "util/KRCryptoHelper.h"
#include "util/KRJSONConverter.h"
#include "util/Utf8.h"

namespace {

class PieceStream : public fw::InputStream {
public:
    PieceStream(std::span<const std::uint8_t> bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
    fw::Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        const std::size_t size = std::min({buffer.size(), piece_, bytes_.size() - at_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), size, buffer.begin());
        at_ += size;
        return size;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

const std::vector<std::uint8_t> KEY(16, 0x42);
const std::vector<std::uint8_t> IV(16, 0x24);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fw::Log::setLevel(fw::LOG_NONE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    PieceStream stream(std::span(data + 1, size - 1), 1 + data[0] % 64);
    PacketFrameReader reader(stream, [] { return true; });
    // A handful of frames per input: each may declare up to 16 MiB.
    for (int frames = 0; frames < 4; ++frames) {
        auto header = reader.readHeader();
        if (!header || !header->has_value()) break;
        auto body = reader.readBody((*header)->bodyLength);
        if (!body) break;
        // Large bodies test the allocation; their content adds nothing but time.
        if (body->size() > 65536) continue;
        std::string text;
        if ((*header)->isEncrypted) {
            auto plain = KRCryptoHelper::decrypt(*body, KEY, IV);
            if (!plain) continue;
            text = decodeUtf8(*plain);
        } else {
            text = decodeUtf8(*body);
        }
        (void)KRJSONConverter::formatToString(text);
    }
    return 0;
}
