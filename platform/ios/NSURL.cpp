#include "platform/ios/NSURL.h"

#include <cctype>

namespace ios {

std::optional<NSURL> NSURL::URLWithString(const std::string& text) {
    // A scheme is a letter followed by letters, digits, "+", "-" or ".",
    // ended by ":".
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool ok = std::isalpha(c) != 0 ||
                        (i > 0 && (std::isdigit(c) != 0 || c == '+' || c == '-' || c == '.'));
        if (!ok) return std::nullopt;
        scheme.push_back(static_cast<char>(std::tolower(c)));
    }
    std::string path;
    // Only a literal "://" after the scheme is stripped, so "file:/x" gets a file scheme but an
    // empty path.
    if (scheme == "file" && text.compare(colon, 3, "://") == 0) path = text.substr(colon + 3);
    return NSURL(text, std::move(scheme), std::move(path));
}

NSURL NSURL::fileURLWithPath(const std::string& path) {
    return NSURL("file://" + path, "file", path);
}

}  // namespace ios
