// What modules need to draw announcements: the games, two fonts and the
// images. Created empty; modules fill it. Kept in memory only.
#pragma once

#include <memory>
#include <vector>

#include "Announcement/AnnouncementObject.h"

namespace fw {
class BitmapFont;
class TextureRegion;
}  // namespace fw

struct AnnouncementContent {
    std::vector<AnnouncementObject> annoObj;
    std::shared_ptr<fw::BitmapFont> annoFont;
    std::shared_ptr<fw::BitmapFont> notiFont;
    std::shared_ptr<fw::TextureRegion> jackpotWinner;
    std::shared_ptr<fw::TextureRegion> notiBox;
    std::shared_ptr<fw::TextureRegion> profileHead;
    std::shared_ptr<fw::TextureRegion> yuanbao;
};
