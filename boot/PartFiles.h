// The temporary files of the boot's downloads: a body is written to
// "<stored path>.part<n>" and renamed over the stored path once verified.
//
// A module file whose list entry gives a well-formed MD5 is written to a
// resumable part instead, "<stored path>.part-<md5>", named from the entry's
// name and checksum so that a changed entry never continues a stale one.
// Beside it, "<part>.meta" holds the server's validator of the body (ETag or
// Last-Modified, see ResumeRecord); a download cut short keeps both, and the
// next attempt, in this process or after a restart, asks only for the rest.
// A pass that completes has every planned file in place, so the resumable
// parts left then belong to entries no longer planned: sweep() deletes them.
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
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/Result.h"

namespace PartFiles {

// A new part file name for `storedPath`, registered as in use.
std::string claim(const std::string& storedPath);
// The resumable part of `storedPath` for an entry with checksum `md5`,
// registered as in use; none when the checksum is not 32 hexadecimal digits
// or another download has that part in use (the caller then claims a
// numbered one).
std::optional<std::string> claimResumable(const std::string& storedPath, const std::string& md5);
// The validator file beside a resumable part.
std::string metaPath(const std::string& part);
// Deletes the part file (and a resumable part's validator file), if there,
// and forgets it.
void remove(const std::string& part);
// Forgets the part file but leaves it on disk, for a later download to
// resume.
void release(const std::string& part);
// Renames the part file to `target` and forgets it; on failure deletes it.
fw::Status moveIntoPlace(const std::string& part, const std::string& target);

// True for a file name of the form "<anything>.part<digits>".
bool isPartName(std::string_view fileName);
// True for "<anything>.part-<32 hexadecimal digits>", with or without
// ".meta" after it.
bool isResumableName(std::string_view fileName);
// Deletes every part file, resumable or not, below `dir` (symbolic links are
// not followed) that no download of this process has in use; nothing else
// is touched.
// Returns how many were deleted.
std::size_t sweep(const std::string& dir);

}  // namespace PartFiles
