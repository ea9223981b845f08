/*
 * Judges served texts character by character. visible and named turn bytes into quoted, readable
 * forms for messages. queryFaults walks a query text and reports each character that
 * fw::isUrlQueryCharacter rejects and that is not a valid percent escape, together with its
 * position counted from 1. The other checks test blankness, the shape of an MD5 and the client's
 * wording for certificate refusals. Every function works on its argument alone.
 */
#include "tools/krshell-check/TextFaults.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "framework/net/Url.h"

namespace TextFaults {

namespace {

bool isHex(char c) {
    // The cast to unsigned char keeps bytes from 0x80 up, which are negative as char, out of
    // isxdigit's undefined range.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

std::string named(char c) {
    switch (c) {
        case ' ':
            return "a space";
        case '\n':
            return "a line break";
        case '\r':
            return "a carriage return";
        case '\t':
            return "a tab";
        default:
            // Any other character falls back to its quoted form: '#' becomes "\"#\"" and byte 0xE9
            // becomes "\"\\xE9\"".
            return visible(std::string_view(&c, 1));
    }
}

}  // namespace

std::string visible(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                // Unlike Report's oneLine, bytes from 0x7F up are escaped too, so every byte
                // outside printable ASCII shows as \xNN.
                if (byte < 0x20 || byte >= 0x7F) {
                    char escaped[5];
                    // Five bytes hold "\x", two hex digits and the terminator.
                    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

bool isBlank(std::string_view text) {
    // all_of over an empty range is true, so "" counts as blank.
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

std::vector<std::string> queryFaults(std::string_view text) {
    std::vector<std::string> faults;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (fw::isUrlQueryCharacter(c)) continue;
        if (c == '%') {
            // Both digits must exist: in "a%4" (size 3, i = 1), the test 3 < 3 fails and the fault
            // is reported.
            if (i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) continue;
            faults.push_back("\"%\" at character " + std::to_string(i + 1) +
                             " without two hexadecimal digits after it");
            continue;
        }
        std::string where;
        // The end is tested before the start, so a text that is only "\n" reads "a line break at
        // the end".
        if (i + 1 == text.size()) {
            where = " at the end";
        } else if (i == 0) {
            where = " at the start";
        } else {
            where = " at character " + std::to_string(i + 1);
        }
        std::string fault = named(c) + where;
        if (c == '#') fault += " (it ends the query: the rest never reaches the server)";
        faults.push_back(std::move(fault));
    }
    return faults;
}

bool isMd5Hex(std::string_view checksum) {
    // The length is tested first, then each character; case is not checked, so uppercase digits
    // pass too.
    return checksum.size() == 32 && std::all_of(checksum.begin(), checksum.end(), isHex);
}

bool isCertificateRefusal(std::string_view error) {
    // libcurl's texts for CURLE_PEER_FAILED_VERIFICATION and the verify
    // failures OpenSSL reports through it.
    for (std::string_view mark : {"SSL peer certificate", "SSL certificate problem",
                                  "certificate subject name", "certificate verify failed"}) {
        // This is a substring search, so a mark matches anywhere inside the client's longer
        // message and its detail.
        if (error.find(mark) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace TextFaults
