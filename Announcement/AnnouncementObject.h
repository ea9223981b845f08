// One game in the announcements that modules show: kept in memory only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace fw {
class TextureRegion;
}

struct AnnouncementObject {
    std::int32_t gameId = 0;
    std::int32_t jpdp = 0;
    std::string gameCode;
    std::string gameName;
    std::shared_ptr<fw::TextureRegion> gameIcon;

    AnnouncementObject(std::int32_t gameId, std::int32_t jpdp, std::string gameCode,
                       std::string gameName, std::shared_ptr<fw::TextureRegion> gameIcon);
};
