// formatToString on arbitrary text, then the command text (or the text itself
// when it has no command) taken from a client's incoming queue.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BaseModel/Communicator.h"
#include "framework/core/Log.h"
#include "util/KRJSONConverter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fw::Log::setLevel(fw::LOG_NONE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    auto text = KRJSONConverter::formatToString(body);
    if (text) {
        const std::size_t space = text->find(' ');
        if (space == std::string::npos || text->compare(space + 1, std::string::npos, body) != 0) {
            std::abort();
        }
    }
    static Communicator client;
    {
        KRLIBNetPacket packet;
        packet.body = text ? *text : body;
        fw::MutexLock lock(client.testObject);
        client.packetArrayList.push_back(std::move(packet));
    }
    auto info = client.fetchPacketBody();
    if (text && (!info || !info->has_value())) std::abort();
    if (!client.packetArrayList.empty()) std::abort();
    return 0;
}
