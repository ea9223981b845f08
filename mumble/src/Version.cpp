#include "mumble/Version.h"

#include <atomic>

namespace mumble {
namespace {
std::atomic<bool> g_opusEnabled{false};
}  // namespace

void Version::setOpusEnabled(bool enabled) { g_opusEnabled.store(enabled); }
bool Version::isOpusEnabled() { return g_opusEnabled.load(); }

// 1.3.0: the legacy voice packet format with Opus.
std::uint32_t Version::protocolVersion() { return (1u << 16) | (3u << 8) | 0u; }
std::string Version::release() { return "krmumble 1.0"; }

}  // namespace mumble
