// The lenient Base64 decoder on arbitrary text, and encoding round trips with
// a line length and separator taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "util/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = Base64::decodeBase64(text);
    if (decoded.size() > size) std::abort();

    const std::span<const std::uint8_t> bytes(data, size);
    if (Base64::decodeBase64(Base64::encodeBase64String(bytes)) != std::vector(bytes.begin(), bytes.end())) {
        std::abort();
    }
    if (Base64::decodeBase64(Base64::encodeBase64URLSafeString(bytes)) !=
        std::vector(bytes.begin(), bytes.end())) {
        std::abort();
    }
    if (size >= 2) {
        const int lineLength = data[0] % 100;
        const std::string_view separator(reinterpret_cast<const char*>(data + 1), data[1] % 4);
        auto codec = Base64::create(lineLength, separator.size() <= size - 2 ? separator : "");
        if (codec) {
            const std::string encoded = codec->encodeToString(bytes);
            if (static_cast<std::int64_t>(encoded.size()) != codec->getEncodedLength(size)) {
                // Unpadded URL-safe output is shorter than the padded length.
                if (!codec->isUrlSafe()) std::abort();
            }
            if (codec->decode(encoded) != std::vector(bytes.begin(), bytes.end())) std::abort();
        }
    }
    return 0;
}
