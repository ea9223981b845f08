/*
 * Builds an AnnouncementObject by copying the two integers and moving the by-value code, name and
 * icon arguments into their fields.
 */
#include "Announcement/AnnouncementObject.h"

#include <utility>

AnnouncementObject::AnnouncementObject(std::int32_t gameId, std::int32_t jpdp, std::string gameCode,
                                       std::string gameName,
                                       std::shared_ptr<fw::TextureRegion> gameIcon)
    : gameId(gameId),
      jpdp(jpdp),
      gameCode(std::move(gameCode)),
      gameName(std::move(gameName)),
      gameIcon(std::move(gameIcon)) {}
