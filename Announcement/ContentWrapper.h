// Holds the announcement content that modules share: one class-wide value.
// Modules set and read it on their own thread (the render thread); no lock.
#pragma once

#include "Announcement/AnnouncementContent.h"

class ContentWrapper {
public:
    static inline AnnouncementContent annoContent;

    // Changes nothing.
    ContentWrapper();
    // Stores `content` in annoContent.
    explicit ContentWrapper(AnnouncementContent content);
};
