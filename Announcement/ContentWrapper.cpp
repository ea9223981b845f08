/*
 * Constructing with content replaces the class-wide annoContent for every wrapper.
 */
#include "Announcement/ContentWrapper.h"

#include <utility>

ContentWrapper::ContentWrapper() = default;

ContentWrapper::ContentWrapper(AnnouncementContent content) { annoContent = std::move(content); }
