// The check of a signed release, when the deployment names release keys
// (the "releaseKeys" setting).
//
// Each pass then fetches the envelope ("configs/shell_file.json.sig",
// ReleaseEnvelope) beside the server's list, both requests at once. Nothing
// is planned until both are in; then, before the plan, verify() checks the
// envelope against the keys, the exact bytes of the downloaded list, the
// last release this device accepted and the clock. A pass whose release is
// refused plans, downloads and writes nothing: the server's list is deleted
// and the player sees UNSIGNED_MESSAGE (no envelope on the server) or
// UNVERIFIED_MESSAGE (any other failed check); the log (tag "ReleaseCheck")
// names the check that failed.
//
// Once a release is accepted, every module file downloaded in the pass must
// also have the SHA-256 that the envelope gives for its name (a name the
// envelope does not give is refused), and so must the lobby module before
// it is loaded. At the end of a pass that completed, the release number is
// recorded beside the stored list (RECORD_FILE, written atomically), only
// ever upwards, so that an older release is refused from then on.
//
// Without release keys none of this happens: no envelope is requested.
//
// Threads: render thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "filelist/ReleaseEnvelope.h"
#include "framework/core/Result.h"

struct BootResult;

class ReleaseCheck {
  public:
    static constexpr const char* UNSIGNED_MESSAGE =
        "The update is not signed. Press OK to try again.";
    static constexpr const char* UNVERIFIED_MESSAGE =
        "The update could not be verified. Press OK to try again.";
    // Beside the stored list, below the shell directory.
    static constexpr const char* RECORD_FILE = "configs/release.json";
    // An envelope longer than this is refused as it streams in.
    static constexpr std::int64_t MAX_ENVELOPE_BYTES = 8 * 1024 * 1024;

    // A new pass: forgets the envelope and the accepted release of the last
    // one; `keys` are the release keys of this pass (none: not checked).
    void beginPass(std::vector<std::vector<std::uint8_t>> keys);
    // Releases are checked in this pass.
    bool required() const { return !keys_.empty(); }
    // The envelope's download ended (a ReleaseEnvelope result).
    void arrived(const BootResult& result);
    // The envelope's download has ended, one way or the other, or none is
    // needed.
    bool resolved() const { return !required() || envelope_.has_value(); }

    // Checks the envelope of this pass against the list at `listPath` and
    // the release recorded at `recordPath`, at Unix time `now`. A failure
    // names its check: kind NotFound for an envelope the server does not
    // have, Network for one that could not be downloaded, NoSpace when the
    // device had no room for it, else the kind of the check.
    fw::Status verify(const std::string& listPath, const std::string& recordPath, std::int64_t now);
    // The message for the player of a failed verify().
    static std::string messageFor(const fw::Status& failure);

    // The SHA-256 of each file of the release accepted in this pass; none
    // when no release was accepted (no keys, or not yet).
    const std::map<std::string, std::string>* acceptedFiles() const {
        return accepted_ ? &accepted_->files : nullptr;
    }
    // The pass completed: records the accepted release at `recordPath` when
    // it is above the recorded one. Logged on failure.
    void record(const std::string& recordPath) const;

    // The release recorded at `recordPath`; 0 when there is none. A record
    // that cannot be read fails: no release may be taken for the first.
    static fw::Result<std::int64_t> recordedRelease(const std::string& recordPath);
    // The SHA-256 of the file at `path`, 64 lowercase hexadecimal digits.
    static fw::Result<std::string> fileSha256(const std::string& path);

  private:
    std::vector<std::vector<std::uint8_t>> keys_;
    // The envelope's text, or why it could not be had; none while it is on
    // its way.
    std::optional<fw::Result<std::string>> envelope_;
    std::optional<ReleaseEnvelope> accepted_;
};
