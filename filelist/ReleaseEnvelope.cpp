/*
 * Builds, reads, signs and checks a release envelope. Every path that signs or verifies goes
 * through signedText(), which rebuilds the canonical JSON from the parsed values, so parse()
 * followed by check() depends only on those values and not on the published layout. A failed check
 * gives ErrorKind::Crypto; malformed input gives ErrorKind::Invalid.
 */
#include "filelist/ReleaseEnvelope.h"

#include <nlohmann/json.hpp>

#include "framework/core/Crypto.h"
#include "framework/core/Text.h"

namespace {

using Json = nlohmann::json;  // std::map: members in byte order of their names

// A SHA-256 is 32 bytes, so this accepts only text that decodes to exactly 64 hexadecimal digits.
bool isHexDigest(const std::string& text) {
    auto bytes = fw::fromHex(text);
    return bytes && bytes->size() == 32;
}

fw::Status invalid(const std::string& why) {
    return fw::Status::failure(fw::ErrorKind::Invalid, "release envelope: " + why);
}

fw::Status refused(const std::string& why) {
    return fw::Status::failure(fw::ErrorKind::Crypto, why);
}

// The six members of the signed text, without "signature". Json keeps object members sorted, so
// both this object and "files" come out in byte order of their names whatever order they were
// filled in.
Json unsignedJson(const ReleaseEnvelope& envelope) {
    Json files = Json::object();
    for (const auto& [name, digest] : envelope.files) files[name] = digest;
    return Json{{"format", ReleaseEnvelope::FORMAT},
                {"release", envelope.release},
                {"expires", envelope.expires},
                {"listSha256", envelope.listSha256},
                {"files", std::move(files)}};
}

}  // namespace

std::string ReleaseEnvelope::signedText() const {
    // Indent -1 gives the compact form and ensure_ascii false keeps UTF-8 as is. The strict
    // handler throws rather than write malformed UTF-8, so the signed bytes are never silently
    // altered.
    return unsignedJson(*this).dump(-1, ' ', false, Json::error_handler_t::strict);
}

std::string ReleaseEnvelope::toJson() const {
    Json json = unsignedJson(*this);
    json["signature"] = fw::toHex(signature);
    return json.dump(2) + "\n";
}

// Members outside the six read below are ignored. A missing member is reported before any type is
// checked.
fw::Result<ReleaseEnvelope> ReleaseEnvelope::parse(std::string_view text) {
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::exception& e) {
        return invalid(std::string("not JSON: ") + e.what());
    }
    if (!json.is_object()) return invalid("not a JSON object");
    for (const char* name : {"format", "release", "expires", "listSha256", "files", "signature"}) {
        if (!json.contains(name)) return invalid(std::string("no \"") + name + "\"");
    }
    // A non-integer format, such as 1.0, is refused even though it equals FORMAT.
    if (!json["format"].is_number_integer() || json["format"].get<int>() != FORMAT) {
        return invalid("format is not " + std::to_string(FORMAT));
    }
    if (!json["release"].is_number_integer() || !json["expires"].is_number_integer()) {
        return invalid("release and expires must be integers");
    }
    ReleaseEnvelope envelope;
    envelope.release = json["release"].get<std::int64_t>();
    envelope.expires = json["expires"].get<std::int64_t>();
    if (!json["listSha256"].is_string() || !isHexDigest(json["listSha256"].get<std::string>())) {
        return invalid("listSha256 is not a SHA-256 in hexadecimal");
    }
    envelope.listSha256 = json["listSha256"].get<std::string>();
    if (!json["files"].is_object()) return invalid("files is not an object");
    for (const auto& [name, digest] : json["files"].items()) {
        if (!digest.is_string() || !isHexDigest(digest.get<std::string>())) {
            return invalid("the SHA-256 of \"" + name + "\" is not one");
        }
        envelope.files.emplace(name, digest.get<std::string>());
    }
    // A non-string signature and bad hex both end up as nullopt and share one message.
    const auto signature = json["signature"].is_string()
                               ? fw::fromHex(json["signature"].get<std::string>())
                               : std::nullopt;
    if (!signature || signature->size() != 64) return invalid("signature is not 64 bytes in hex");
    envelope.signature = *signature;
    return envelope;
}

// The signature covers the member values as they are now, so any later change to them makes
// signedByOneOf() false.
fw::Status ReleaseEnvelope::sign(std::string_view privatePem) {
    const std::string text = signedText();
    KR_TRY_ASSIGN(
        signature,
        fw::ed25519Sign(privatePem, std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size())));
    return fw::Status::ok();
}

// Each key is tried in turn until one verifies. An empty span gives false.
bool ReleaseEnvelope::signedByOneOf(std::span<const std::vector<std::uint8_t>> publicKeys) const {
    const std::string text = signedText();
    const std::span message(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (const std::vector<std::uint8_t>& key : publicKeys) {
        if (fw::ed25519Verify(key, message, signature)) return true;
    }
    return false;
}

// The order of the checks decides which failure is named. Equal releases pass: with lastRelease 5,
// release 5 is accepted and 4 is refused. Expiry is exclusive: expires equal to now is refused.
fw::Status ReleaseEnvelope::check(std::span<const std::vector<std::uint8_t>> publicKeys,
                                  std::span<const std::uint8_t> listBytes, std::int64_t lastRelease,
                                  std::int64_t now) const {
    if (!signedByOneOf(publicKeys)) {
        return refused("signature: not signed by any of the " + std::to_string(publicKeys.size()) +
                       " release key(s) of this launcher");
    }
    KR_TRY_ASSIGN(const std::string listDigest, fw::sha256Hex(listBytes));
    // The comparison ignores case, so upper-case hex in the envelope still matches.
    if (!fw::equalsIgnoreCase(listDigest, listSha256)) {
        return refused("list: its SHA-256 is " + listDigest + ", the envelope says " + listSha256);
    }
    if (release < lastRelease) {
        return refused("release: " + std::to_string(release) + " is older than release " +
                       std::to_string(lastRelease) + ", already accepted");
    }
    if (expires <= now) {
        return refused("expiry: the release expired at " + std::to_string(expires) +
                       " (Unix time), it is now " + std::to_string(now));
    }
    return fw::Status::ok();
}
