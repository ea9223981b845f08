// Collects the log lines written while it is alive ("tag: message").
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "framework/core/Log.h"

namespace krtest {

class LogCapture : public fw::LogSink {
public:
    explicit LogCapture(int level = fw::LOG_DEBUG);
    ~LogCapture() override;

    void write(int level, std::string_view tag, std::string_view message) override;

    std::vector<std::string> lines() const;
    // Lines whose tag equals `tag`, as their messages.
    std::vector<std::string> messages(std::string_view tag) const;
    // How many lines were logged under `tag` with exactly `message`.
    long count(std::string_view tag, std::string_view message) const;
    bool contains(std::string_view line) const;
    bool containsText(std::string_view fragment) const;
    void clear();

private:
    int previousLevel_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> lines_;  // guarded by mutex_
};

}  // namespace krtest
