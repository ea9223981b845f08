/*
 * Makes operator-saved query text fit for a URL: surrounding white space is trimmed, then each
 * byte a query may carry is copied and every other byte percent-encoded with upper-case hex
 * digits.
 */
#include "framework/net/Url.h"

#include <cctype>
#include <string_view>

namespace fw {
namespace {

bool isHexDigit(char c) {
    // The cast keeps bytes above 0x7F from reaching isxdigit as negative values.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

bool isUrlQueryCharacter(char c) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
    // The string_view leaves out the literal's terminating NUL, so '\0' is not a query character
    // and gets encoded.
    return std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

std::string urlQueryText(const std::string& received) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const std::size_t first = received.find_first_not_of(kSpace);
    // Text made only of white space gives an empty query.
    if (first == std::string::npos) return {};
    const std::size_t last = received.find_last_not_of(kSpace);
    const std::string_view text = std::string_view(received).substr(first, last - first + 1);

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string query;
    query.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A '%' is kept only when two hex digits follow it: "a b%zz" becomes "a%20b%25zz".
        const bool escape =
            c == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2]);
        if (isUrlQueryCharacter(c) || escape) {
            query += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            query += '%';
            query += kHex[byte >> 4];
            query += kHex[byte & 0x0F];
        }
    }
    return query;
}

}  // namespace fw
