#include "util/FileHandler.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

#include "framework/core/Files.h"
#include "framework/core/Json.h"
#include "framework/core/Log.h"

namespace {

int randomQueryNumber() {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> distribution(1, 9999);
    return distribution(generator);
}

// A list's "date": a JSON integer, or a text holding a signed decimal integer
// and nothing else.
fw::Result<std::int64_t> readDate(const fw::json::Tree& list) {
    if (!list.is_object())
        return fw::Result<std::int64_t>::failure(fw::ErrorKind::Invalid,
                                                 "the list is not an object");
    auto member = list.find("date");
    if (member == list.end())
        return fw::Result<std::int64_t>::failure(fw::ErrorKind::Invalid, "no \"date\" member");
    if (member->is_number_integer()) {
        if (member->is_number_unsigned() &&
            member->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return fw::Result<std::int64_t>::failure(fw::ErrorKind::Invalid,
                                                     "\"date\" is out of range");
        }
        return member->get<std::int64_t>();
    }
    if (member->is_string()) {
        const std::string& text = member->get_ref<const std::string&>();
        std::int64_t value = 0;
        const char* end = text.data() + text.size();
        auto [next, error] = std::from_chars(text.data(), end, value);
        if (error == std::errc() && next == end && !text.empty()) return value;
        return fw::Result<std::int64_t>::failure(
            fw::ErrorKind::Invalid, "\"date\" is not a decimal integer: \"" + text + "\"");
    }
    return fw::Result<std::int64_t>::failure(fw::ErrorKind::Invalid,
                                             "\"date\" is not an integer: " + member->dump());
}

// Reads a list file as it streams and keeps only what readDate() looks at:
// a top-level object holding the list's own "date", if it has one (a
// container there is kept empty; it is not a date either way). Lists run to
// megabytes; a whole tree of one only to read its date cost more than the
// rest of the plan.
class DateReader : public nlohmann::json_sax<fw::json::Tree> {
  public:
    // What the list is at its top level, and its own "date".
    std::optional<fw::json::Tree> top;
    std::optional<fw::json::Tree> date;
    std::string failure;

    fw::json::Tree result() const {
        if (!top || !top->is_object()) return top.value_or(fw::json::Tree());
        fw::json::Tree object = fw::json::Tree::object();
        if (date) object["date"] = *date;
        return object;
    }

    bool null() override { return value(fw::json::Tree()); }
    bool boolean(bool v) override { return value(fw::json::Tree(v)); }
    bool number_integer(number_integer_t v) override { return value(fw::json::Tree(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(fw::json::Tree(v)); }
    bool number_float(number_float_t v, const string_t&) override {
        return value(fw::json::Tree(v));
    }
    bool string(string_t& v) override { return value(fw::json::Tree(v)); }
    bool binary(binary_t&) override { return value(fw::json::Tree()); }
    bool start_object(std::size_t) override { return open(fw::json::Tree::object()); }
    bool start_array(std::size_t) override { return open(fw::json::Tree::array()); }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1) dateNext_ = name == "date";
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        failure = error.what();
        return false;
    }

  private:
    bool value(fw::json::Tree v) {
        if (depth_ == 0) {
            top = std::move(v);
        } else if (depth_ == 1 && dateNext_) {
            date = std::move(v);
        }
        return true;
    }
    bool open(fw::json::Tree empty) {
        value(std::move(empty));
        ++depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool dateNext_ = false;
};

fw::Result<fw::json::Tree> readDateOnly(const std::string& path) {
    std::ifstream input;
    std::vector<char> buffer(64 * 1024);
    input.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    input.open(path, std::ios::binary);
    if (!input.is_open()) {
        return fw::Result<fw::json::Tree>::failure(
            fw::ioErrorKind(errno), "cannot open " + path + ": " + std::strerror(errno));
    }
    DateReader reader;
    if (!fw::json::Tree::sax_parse(input, &reader, nlohmann::detail::input_format_t::json, true,
                                   false)) {
        return fw::Result<fw::json::Tree>::failure(
            fw::ErrorKind::Invalid, reader.failure.empty() ? "not JSON" : reader.failure);
    }
    return reader.result();
}

}  // namespace

std::string FileHandler::Generate(const std::string& url) {
    return url + "?" + std::to_string(randomQueryNumber());
}

std::string FileHandler::Generate(const std::string& url, const std::string& query) {
    return url + "?" + query;
}

fw::HttpRequest FileHandler::GetQueryStringUrl(const std::string& url) {
    fw::HttpRequest request;
    request.method = "GET";
    request.url = Generate(url);
    request.timeoutMs = QUERY_STRING_TIMEOUT;
    return request;
}

bool FileHandler::Compare(const std::string& localPath, const std::string& serverPath) {
    auto local = readDateOnly(localPath);
    if (!local) {
        fw::Log::log("Date Compare", localPath + ": " + local.error());
        return true;
    }
    auto server = readDateOnly(serverPath);
    if (!server) {
        fw::Log::log("Date Compare", serverPath + ": " + server.error());
        return true;
    }

    std::int64_t localDate = 0;
    if (auto date = readDate(*local)) {
        localDate = *date;
    } else {
        fw::Log::log("local Date", date.error());
    }
    std::int64_t serverDate = 0;
    if (auto date = readDate(*server)) {
        serverDate = *date;
    } else {
        fw::Log::log("Server Date", date.error());
    }
    return !(localDate > serverDate);
}
