/*
 * Turns bytes into UTF-8 text in one pass: decodeUtf8 lets ASCII and each sequence that
 * sequenceLength accepts stay in a pending run, copies the run when an ill-formed stretch appears
 * and appends one replacement for it; countUtf8Characters counts lead bytes.
 */
#include "util/Utf8.h"

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at bytes[i], or the length of
// its maximal ill-formed prefix as a negative number.
int sequenceLength(std::span<const std::uint8_t> bytes, std::size_t i) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) return 1;
    int length;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF never start a sequence.
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        // Input cut short counts its checked bytes as one piece: E2 82 at the end returns -2.
        if (i + static_cast<std::size_t>(k) >= bytes.size()) return -k;
        const std::uint8_t next = bytes[i + static_cast<std::size_t>(k)];
        const std::uint8_t min = k == 1 ? low : 0x80;
        const std::uint8_t max = k == 1 ? high : 0xBF;
        // Only E0 of E0 80 is replaced (-1); 80 is then rejected as a lead itself, so two
        // replacements.
        if (next < min || next > max) return -k;
    }
    return length;
}

}  // namespace

std::string decodeUtf8(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    // Valid stretches are copied whole; only ill-formed bytes are replaced.
    std::size_t runStart = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const int length = sequenceLength(bytes, i);
        if (length > 0) {
            i += static_cast<std::size_t>(length);
            continue;
        }
        text.append(reinterpret_cast<const char*>(bytes.data() + runStart), i - runStart);
        text.append(REPLACEMENT);
        // -length is at least 1, so the loop always advances.
        i += static_cast<std::size_t>(-length);
        runStart = i;
    }
    text.append(reinterpret_cast<const char*>(bytes.data() + runStart), bytes.size() - runStart);
    return text;
}

std::size_t countUtf8Characters(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // Counts each byte that is not a continuation byte: C3 A9 counts as 1.
        if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}
