/*
 * Decides whether a pass may use the server's list when release keys are set, and remembers the
 * highest release that was accepted. The calls go in order: beginPass() installs the keys and
 * clears the last pass, arrived() stores the envelope's text or the reason it failed, and verify()
 * parses that text and checks it against the keys, the list's bytes on disk, the recorded release
 * and the clock. verify() keeps the envelope only when every check passes, which is what
 * acceptedFiles() and record() later read. record() writes the release number to a ".new" file and
 * renames it over the record, and it never lowers the stored number.
 */
#include "boot/ReleaseCheck.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <span>

#include "boot/BootResult.h"
#include "filelist/ShellFiles.h"
#include "framework/core/Crypto.h"
#include "framework/core/Files.h"
#include "framework/core/Log.h"
#include "framework/core/Text.h"

namespace {

constexpr const char* kTag = "ReleaseCheck";

std::span<const std::uint8_t> asBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

void ReleaseCheck::beginPass(std::vector<std::vector<std::uint8_t>> keys) {
    keys_ = std::move(keys);
    // Clearing both means resolved() stays false for a pass with keys until arrived() is called,
    // and acceptedFiles() gives null until verify() succeeds again.
    envelope_.reset();
    accepted_.reset();
}

void ReleaseCheck::arrived(const BootResult& result) {
    if (!result.status) {
        envelope_ = fw::Result<std::string>(result.status);
    } else {
        // A success with no text is kept as an empty string, and ReleaseEnvelope::parse rules on
        // it like any other text.
        envelope_ = fw::Result<std::string>(result.text.value_or(std::string()));
    }
}

fw::Status ReleaseCheck::verify(const std::string& listPath, const std::string& recordPath,
                                std::int64_t now) {
    // Cleared first, so a verify() that fails never leaves an earlier pass's release in place for
    // the per-file digest checks.
    accepted_.reset();
    if (!required()) return fw::Status::ok();
    if (!envelope_) return fw::Status::failure(fw::ErrorKind::Failed, "envelope: not in yet");
    if (!*envelope_) {
        const fw::Status& why = envelope_->status();
        // These kinds pass through unchanged so the caller can choose the player's message:
        // NotFound becomes UNSIGNED_MESSAGE, and the screen maps Network and NoSpace to its own
        // messages. Any other kind becomes Invalid, with "envelope: " put before the message.
        if (why.kind() == fw::ErrorKind::NotFound || why.kind() == fw::ErrorKind::Network ||
            why.kind() == fw::ErrorKind::NoSpace) {
            return why;
        }
        return fw::Status::failure(fw::ErrorKind::Invalid, "envelope: " + why.message());
    }
    auto envelope = ReleaseEnvelope::parse(**envelope_);
    if (!envelope) return fw::Status::failure(fw::ErrorKind::Invalid, envelope.error());
    // The list is read back from disk so that the signature is checked against the exact bytes
    // that will be planned from.
    KR_TRY_ASSIGN(const std::string list, fw::FileHandle::absolute(listPath).readString());
    // A record that cannot be read fails the whole check rather than counting as 0.
    KR_TRY_ASSIGN(const std::int64_t lastRelease, recordedRelease(recordPath));
    KR_TRY(envelope->check(keys_, asBytes(list), lastRelease, now));
    fw::Log::log(kTag, "release " + std::to_string(envelope->release) + " verified");
    accepted_ = std::move(*envelope);
    return fw::Status::ok();
}

std::string ReleaseCheck::messageFor(const fw::Status& failure) {
    // Only NotFound gets UNSIGNED_MESSAGE; every other kind gets UNVERIFIED_MESSAGE.
    return failure.kind() == fw::ErrorKind::NotFound ? UNSIGNED_MESSAGE : UNVERIFIED_MESSAGE;
}

void ReleaseCheck::record(const std::string& recordPath) const {
    if (!accepted_) return;
    auto recorded = recordedRelease(recordPath);
    // The number only goes upwards. With 7 recorded and 5 accepted, nothing is written. If the
    // record cannot be read, the write goes ahead and replaces it.
    if (recorded && *recorded >= accepted_->release) return;
    const nlohmann::json record = {{"release", accepted_->release}};
    const fw::FileHandle temporary = fw::FileHandle::absolute(recordPath + ".new");
    fw::Status written = temporary.writeString(record.dump() + "\n", false);
    // Writing to `recordPath + ".new"` and then renaming keeps a half-written record from ever
    // standing at `recordPath`.
    if (written) written = temporary.renameTo(fw::FileHandle::absolute(recordPath));
    if (!written) {
        temporary.deleteFile();
        fw::Log::error(kTag, "the release could not be recorded: " + written.message());
        return;
    }
    fw::Log::log(kTag, "release " + std::to_string(accepted_->release) + " recorded");
}

fw::Result<std::int64_t> ReleaseCheck::recordedRelease(const std::string& recordPath) {
    const fw::FileHandle file = fw::FileHandle::absolute(recordPath);
    // A device with no record yet reads as release 0.
    if (!file.exists()) return std::int64_t{0};
    KR_TRY_ASSIGN(const std::string text, file.readString());
    // Parsing with exceptions off returns a discarded value for malformed text, and the
    // is_object() test below turns that into the Invalid failure.
    const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
    // A "release" that is a float, a string or missing is refused as well.
    if (!record.is_object() || !record.contains("release") ||
        !record["release"].is_number_integer()) {
        return fw::Result<std::int64_t>::failure(
            fw::ErrorKind::Invalid,
            "release: the recorded release " + recordPath + " is unreadable");
    }
    return record["release"].get<std::int64_t>();
}

fw::Result<std::string> ReleaseCheck::fileSha256(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Any failure to open the file is reported as NotFound.
    if (!in)
        return fw::Result<std::string>::failure(fw::ErrorKind::NotFound, "cannot read " + path);
    Sha256Digest sha256;
    // Reads the file in 64 KiB chunks. If the read fails, the failure keeps getDigest's error kind
    // and only the message is replaced.
    auto digest = ShellFiles::getDigest(in, sha256, 64 * 1024);
    if (!digest) return fw::Result<std::string>::failure(digest.kind(), "cannot read " + path);
    return digest;
}
