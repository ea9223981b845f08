/*
 * Installs itself as the global log sink, at the given level, for as long as it lives. Each line
 * is kept as a tag and message pair under mutex_, and the queries build their answers from those
 * pairs.
 */
#include "tests/support/LogCapture.h"

#include <algorithm>

namespace krtest {

LogCapture::LogCapture(int level) : previousLevel_(fw::Log::getLevel()) {
    fw::Log::setLevel(level);
    fw::Log::setSink(this);
}

LogCapture::~LogCapture() {
    // Undoes what the constructor set; the sink goes back to none, not to any sink that was
    // installed before.
    fw::Log::setSink(nullptr);
    fw::Log::setLevel(previousLevel_);
}

void LogCapture::write(int, std::string_view tag, std::string_view message) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(std::string(tag), std::string(message));
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [tag, message] : lines_) out.push_back(tag + ": " + message);
    return out;
}

std::vector<std::string> LogCapture::messages(std::string_view tag) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [t, message] : lines_) {
        // Tags are compared whole, so a message holding ": " cannot be mistaken for part of the
        // tag.
        if (t == tag) out.push_back(message);
    }
    return out;
}

long LogCapture::count(std::string_view tag, std::string_view message) const {
    std::lock_guard lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(), [&](const auto& line) {
        return line.first == tag && line.second == message;
    });
}

bool LogCapture::contains(std::string_view line) const {
    // Works on the copy lines() returns, so mutex_ is not held while comparing.
    for (const auto& l : lines()) {
        if (l == line) return true;
    }
    return false;
}

bool LogCapture::containsText(std::string_view fragment) const {
    for (const auto& l : lines()) {
        if (l.find(fragment) != std::string::npos) return true;
    }
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace krtest
