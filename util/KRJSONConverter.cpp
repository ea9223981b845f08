#include "util/KRJSONConverter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>

#include "framework/Log.h"

namespace {

std::optional<std::int32_t> commandFromNumber(double value) {
    if (!std::isfinite(value)) return std::nullopt;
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
    if (first != last && *first == '+') ++first;
    std::int64_t integer = 0;
    if (auto [end, error] = std::from_chars(first, last, integer);
        error == std::errc() && end == last && first != last) {
        if (integer < std::numeric_limits<std::int32_t>::min() ||
            integer > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(integer);
    }
    double real = 0;
    if (auto [end, error] = std::from_chars(first, last, real, std::chars_format::fixed);
        error == std::errc() && end == last && first != last) {
        return commandFromNumber(real);
    }
    return std::nullopt;
}

}  // namespace

fw::Result<std::string> KRJSONConverter::formatToString(const std::string& body) {
    nlohmann::json tree;
    try {
        tree = nlohmann::json::parse(body);
    } catch (const nlohmann::json::parse_error& e) {
        // The parser's own message quotes the text around the fault: leave it out.
        return fw::Status::failure("not a JSON text (at byte " + std::to_string(e.byte) + ")");
    } catch (const nlohmann::json::exception&) {
        // A number too large for a double ("1e999") and the like.
        return fw::Status::failure("not a JSON text");
    }
    if (!tree.is_object()) return fw::Status::failure("not a JSON object");
    const auto cmd = tree.find("cmd");
    if (cmd == tree.end()) return fw::Status::failure("no \"cmd\" key");
    std::optional<std::int32_t> command;
    if (cmd->is_number_integer()) {
        if (cmd->is_number_unsigned()) {
            const auto value = cmd->get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                command = static_cast<std::int32_t>(value);
            }
        } else {
            const auto value = cmd->get<std::int64_t>();
            if (value >= std::numeric_limits<std::int32_t>::min() &&
                value <= std::numeric_limits<std::int32_t>::max()) {
                command = static_cast<std::int32_t>(value);
            }
        }
    } else if (cmd->is_number()) {
        command = commandFromNumber(cmd->get<double>());
    } else if (cmd->is_string()) {
        command = commandFromText(cmd->get_ref<const std::string&>());
    }
    if (!command) return fw::Status::failure("\"cmd\" is not a 32-bit integer");
    return std::to_string(*command) + " " + body;
}

int KRJSONConverter::serializeToJson_Send(const std::string& _obj,
                                          std::vector<std::uint8_t>* _packetBodyStream) {
    if (_packetBodyStream == nullptr) return 0;
    fw::Log::log("SEND_JSON", std::to_string(_obj.size()));
    if (_packetBodyStream->size() < _obj.size()) _packetBodyStream->resize(_obj.size());
    if (!_obj.empty()) std::memcpy(_packetBodyStream->data(), _obj.data(), _obj.size());
    return static_cast<int>(_obj.size());
}
