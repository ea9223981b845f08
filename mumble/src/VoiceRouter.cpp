/*
 * Keeps the process's voice sinks in one mutex-guarded list of weak pointers, so registering never
 * keeps a connection alive. Each fan-out takes a snapshot of the live sinks under the lock and
 * calls them after releasing it. A sink removed meanwhile may still get that one call.
 */
#include "VoiceRouter.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "ThreadAnnotations.h"

namespace mumble::detail {
namespace {

Mutex g_mutex;
std::vector<std::weak_ptr<VoiceSink>> g_sinks GUARDED_BY(g_mutex);

std::vector<std::shared_ptr<VoiceSink>> liveSinks() {
    MutexLock lock(g_mutex);
    std::vector<std::shared_ptr<VoiceSink>> out;
    for (const auto& weak : g_sinks) {
        if (auto sink = weak.lock()) out.push_back(std::move(sink));
    }
    return out;
}

}  // namespace

void VoiceRouter::addSink(const std::shared_ptr<VoiceSink>& sink) {
    MutexLock lock(g_mutex);
    g_sinks.push_back(sink);
}

void VoiceRouter::removeSink(const VoiceSink* sink) {
    MutexLock lock(g_mutex);
    // Also drops entries whose sink has already gone; this is the only place expired entries are
    // pruned.
    std::erase_if(g_sinks, [sink](const std::weak_ptr<VoiceSink>& weak) {
        auto live = weak.lock();
        return !live || live.get() == sink;
    });
}

bool VoiceRouter::hasSinks() { return !liveSinks().empty(); }

void VoiceRouter::sendVoice(const std::string& packet) {
    for (const auto& sink : liveSinks()) sink->sendVoice(packet);
}

void VoiceRouter::localTransmitChanged(bool transmitting) {
    for (const auto& sink : liveSinks()) sink->localTransmitChanged(transmitting);
}

std::uint32_t VoiceRouter::maxBandwidth() {
    std::uint32_t lowest = 0;
    for (const auto& sink : liveSinks()) {
        const std::uint32_t limit = sink->maxBandwidth();
        // Zero means unknown and is skipped: limits 0, 72000 and 40000 give 40000.
        if (limit > 0 && (lowest == 0 || limit < lowest)) lowest = limit;
    }
    return lowest;
}

void VoiceRouter::receiveVoice(std::uint64_t source, const VoicePacket& packet) { audioReceiveVoice(source, packet); }
void VoiceRouter::sourceEnded(std::uint64_t source) { audioSourceEnded(source); }

}  // namespace mumble::detail
