// Library-internal helpers shared by every part of the library.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "mumble/Hooks.h"

namespace mumble::detail {

// Writes one line through the host's log hook (nothing without one).
void log(int level, std::string_view tag, std::string_view message);
inline void logError(std::string_view tag, std::string_view message) { log(LOG_ERROR, tag, message); }
inline void logInfo(std::string_view tag, std::string_view message) { log(LOG_INFO, tag, message); }
inline void logDebug(std::string_view tag, std::string_view message) { log(LOG_DEBUG, tag, message); }

// Runs `task` on the host's main thread through its dispatcher (at once,
// on the calling thread, without one).
void postToMain(std::function<void()> task);

// Log tags.
inline constexpr std::string_view kConnectionTag = "MumbleConnection";
inline constexpr std::string_view kModelTag = "MumbleServerModel";
inline constexpr std::string_view kAudioTag = "MumbleAudio";
inline constexpr std::string_view kCertificateTag = "MumbleCertificate";

}  // namespace mumble::detail
