#include "tools/krshell-check/Report.h"

#include <cstdio>

namespace {

// `text` with its control characters escaped, so that a problem stays one
// line whatever a server or a list put into a URL or a name.
std::string oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void Report::problem(const std::string& subject, const std::string& fault,
                     const std::string& consequence) {
    out_ << oneLine(subject) << ": " << oneLine(fault) << "; the launcher " << oneLine(consequence)
         << std::endl;
    ++problems_;
}
