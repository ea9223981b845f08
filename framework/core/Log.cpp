/*
 * Each call goes through emit, which drops lines above the current level without taking the lock,
 * then under g_mutex hands the line to the installed sink or writes "tag: message" and a newline
 * to standard error.
 */
#include "framework/core/Log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "framework/core/ThreadAnnotations.h"

namespace fw {
namespace {

std::atomic<int> g_level{LOG_INFO};
fw::Mutex g_mutex;
LogSink* g_sink GUARDED_BY(g_mutex) = nullptr;

void emit(int level, std::string_view tag, std::string_view message) {
    // The level is read without the lock, so a call racing setLevel may use either value.
    if (g_level.load(std::memory_order_relaxed) < level) return;
    fw::MutexLock lock(g_mutex);
    if (g_sink != nullptr) {
        g_sink->write(level, tag, message);
        return;
    }
    std::string line;
    line.reserve(tag.size() + message.size() + 3);
    line.append(tag).append(": ").append(message).push_back('\n');
    // One string and one fwrite per line, made under the lock.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void Log::setLevel(int level) {
    g_level.store(level, std::memory_order_relaxed);
}
int Log::getLevel() {
    return g_level.load(std::memory_order_relaxed);
}
void Log::log(std::string_view tag, std::string_view message) {
    emit(LOG_INFO, tag, message);
}
void Log::error(std::string_view tag, std::string_view message) {
    emit(LOG_ERROR, tag, message);
}
void Log::debug(std::string_view tag, std::string_view message) {
    emit(LOG_DEBUG, tag, message);
}

void Log::setSink(LogSink* sink) {
    fw::MutexLock lock(g_mutex);
    g_sink = sink;
}

}  // namespace fw
