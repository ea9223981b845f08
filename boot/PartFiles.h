// The temporary files of the boot's downloads: a body is written to
// "<stored path>.part<n>" and renamed over the stored path once verified.
//
// Every part file the process creates is registered until it is renamed or
// deleted, so that sweep() can tell the part files of downloads in flight
// from those a killed or crashed run left behind: n restarts at 1 in each
// process, so an old run's parts are never reused and would otherwise stay
// for good.
//
// Threads: any (the registry is locked).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/core/Result.h"

namespace PartFiles {

// A new part file name for `storedPath`, registered as in use.
std::string claim(const std::string& storedPath);
// Deletes the part file, if it is there, and forgets it.
void remove(const std::string& part);
// Renames the part file to `target` and forgets it; on failure deletes it.
fw::Status moveIntoPlace(const std::string& part, const std::string& target);

// True for a file name of the form "<anything>.part<digits>".
bool isPartName(std::string_view fileName);
// Deletes every part file below `dir` (symbolic links are not followed)
// that no download of this process has in use; nothing else is touched.
// Returns how many were deleted.
std::size_t sweep(const std::string& dir);

}  // namespace PartFiles
