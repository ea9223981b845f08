/*
 * Builds the command text of a received message by streaming its body through nlohmann's SAX
 * parser with CommandFinder. CommandFinder tracks nesting depth and captures the value that
 * follows a top-level "cmd" key, turning numbers and numeric texts into int32 or into absent.
 * formatToString rejects a body holding a NUL byte before parsing, then maps the finder's state to
 * a failure reason or to "cmd body". serializeToJson_Send copies the text into a buffer the caller
 * supplies.
 */
#include "util/KRJSONConverter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>

#include "framework/core/Log.h"

namespace {

std::optional<std::int32_t> commandFromNumber(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    // trunc rounds toward zero, so 3.9 gives 3 and -3.9 gives -3. The range check uses the
    // truncated value, so 2147483647.5 still fits.
    const double truncated = std::trunc(value);
    if (truncated < std::numeric_limits<std::int32_t>::min() ||
        truncated > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(truncated);
}

std::optional<std::int32_t> commandFromText(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    // One leading '+' is skipped because from_chars refuses it, but "+-5" is rejected so that two
    // signs never pass.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return std::nullopt;
    }
    std::int64_t integer = 0;
    // The integer parse comes first so that large integers stay exact; "12.5" stops at '.' and
    // falls through to the floating-point parse.
    if (auto [end, error] = std::from_chars(first, last, integer);
        error == std::errc() && end == last && first != last) {
        if (integer < std::numeric_limits<std::int32_t>::min() ||
            integer > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(integer);
    }
    double real = 0;
    // The fixed format refuses an exponent such as "1e3". A value it does parse gets the same
    // truncation and range check as a JSON number, so "7.9" gives 7.
    if (auto [end, error] = std::from_chars(first, last, real, std::chars_format::fixed);
        error == std::errc() && end == last && first != last) {
        return commandFromNumber(real);
    }
    return std::nullopt;
}

// Walks a JSON text without building it, keeping the top-level "cmd" value
// (the last one, as a parsed object would).
struct CommandFinder {
    int depth = 0;
    bool isObject = false;
    bool atCmd = false;  // the next value at depth 1 is "cmd"'s
    bool found = false;
    std::optional<std::int32_t> command;
    std::optional<std::size_t> errorAt;

    bool value(std::optional<std::int32_t> parsed) {
        // Only a value at depth 1 right after the "cmd" key is kept, and a later "cmd" overwrites
        // an earlier one. A "cmd" value that is not numeric still sets found but leaves command
        // absent.
        if (depth == 1 && atCmd) {
            found = true;
            command = parsed;
        }
        atCmd = false;
        return true;
    }
    bool null() { return value(std::nullopt); }
    bool boolean(bool) { return value(std::nullopt); }
    bool number_integer(std::int64_t v) {
        if (v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max()) {
            return value(std::nullopt);
        }
        return value(static_cast<std::int32_t>(v));
    }
    bool number_unsigned(std::uint64_t v) {
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return value(std::nullopt);
        }
        return value(static_cast<std::int32_t>(v));
    }
    bool number_float(double v, const std::string&) { return value(commandFromNumber(v)); }
    bool string(std::string& v) { return value(commandFromText(v)); }
    bool binary(std::vector<std::uint8_t>&) { return value(std::nullopt); }
    bool start_object(std::size_t) {
        // Only the outermost value decides isObject, so a top-level array holding objects still
        // fails as "not a JSON object".
        if (depth == 0) isObject = true;
        // The object or array itself is the value of a pending "cmd" key, so a "cmd" holding one
        // is found but reported as "not a 32-bit integer".
        value(std::nullopt);
        ++depth;
        return true;
    }
    bool end_object() {
        --depth;
        return true;
    }
    bool start_array(std::size_t) {
        value(std::nullopt);
        ++depth;
        return true;
    }
    bool end_array() {
        --depth;
        return true;
    }
    bool key(std::string& k) {
        // Keys inside nested objects never set atCmd, so {"a":{"cmd":1}} has no top-level "cmd".
        atCmd = depth == 1 && k == "cmd";
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception&) {
        errorAt = position;
        // Returning false stops the parse, and sax_parse then returns false with errorAt recorded.
        return false;
    }
};

}  // namespace

fw::Result<std::string> KRJSONConverter::formatToString(const std::string& body) {
    // The parser takes a NUL byte for the end of its input and would accept
    // what comes before it. JSON has no raw NUL anywhere (inside a string it
    // is written \u0000), so a text holding one is not JSON.
    if (const std::size_t nul = body.find('\0'); nul != std::string::npos) {
        return fw::Status::failure(fw::ErrorKind::Invalid,
                                   "not a JSON text (NUL byte at " + std::to_string(nul) + ")");
    }
    CommandFinder finder;
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(body, &finder);
    } catch (const nlohmann::json::exception&) {
        // An exception thrown during parsing is handled like a stopped parse; errorAt may be unset
        // then, which gives the message without a byte offset.
        parsed = false;
    }
    if (!parsed) {
        if (!finder.errorAt) return fw::Status::failure(fw::ErrorKind::Invalid, "not a JSON text");
        // The parser's own message quotes the text around the fault: leave it out.
        return fw::Status::failure(
            fw::ErrorKind::Invalid,
            "not a JSON text (at byte " + std::to_string(*finder.errorAt) + ")");
    }
    if (!finder.isObject) return fw::Status::failure(fw::ErrorKind::Invalid, "not a JSON object");
    if (!finder.found) return fw::Status::failure(fw::ErrorKind::Invalid, "no \"cmd\" key");
    if (!finder.command)
        return fw::Status::failure(fw::ErrorKind::Invalid, "\"cmd\" is not a 32-bit integer");
    // For the body {"cmd":"5"} the result is the text 5, a space, then the body exactly as
    // received.
    return std::to_string(*finder.command) + " " + body;
}

int KRJSONConverter::serializeToJson_Send(const std::string& _obj,
                                          std::vector<std::uint8_t>* _packetBodyStream) {
    if (_packetBodyStream == nullptr) return 0;
    fw::Log::log("SEND_JSON", std::to_string(_obj.size()));
    // The buffer only grows and is never shrunk, so bytes after the copied text keep their old
    // values; the returned count tells how many bytes are meaningful.
    if (_packetBodyStream->size() < _obj.size()) _packetBodyStream->resize(_obj.size());
    if (!_obj.empty()) std::memcpy(_packetBodyStream->data(), _obj.data(), _obj.size());
    // The size is cast to int without a bound check.
    return static_cast<int>(_obj.size());
}
