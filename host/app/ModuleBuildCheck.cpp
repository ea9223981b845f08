#include "host/app/ModuleBuildCheck.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/core/ElfNotes.h"
#include "host/ModuleStamp.h"

namespace {

// Digits of an SDK identity shown in a refusal: enough to tell builds apart.
constexpr std::size_t kShownIdentityDigits = 12;

std::string describe(std::string_view version, std::string_view sdkIdentity) {
    return std::string(version) + " (SDK " +
           std::string(sdkIdentity.substr(0, kShownIdentityDigits)) + ")";
}

std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

// The text of a NUL-terminated field of the stamp; none when it is empty,
// not terminated inside the field or has other characters than those of a
// version or a digest (it is written to the log).
template <std::size_t N>
std::optional<std::string> fieldText(const char (&field)[N]) {
    const std::size_t length = ::strnlen(field, N);
    if (length == 0 || length == N) return std::nullopt;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = field[i];
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                             (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+' || c == '_';
        if (!allowed) return std::nullopt;
    }
    return std::string(field, length);
}

// What the module of one stamp was built for, or why that cannot be told,
// as the middle of a refusal ("built for launcher ..." or "with ...");
// none when it was built for this launcher.
std::optional<std::string> mismatch(const std::string& descriptor) {
    const std::string unknown = ": built for an unknown launcher";
    std::uint32_t head[2] = {0, 0};  // magic, format
    if (descriptor.size() < sizeof(head)) {
        return "with a damaged build stamp (" + std::to_string(descriptor.size()) + " bytes)" +
               unknown;
    }
    std::memcpy(head, descriptor.data(), sizeof(head));
    if (head[0] != MODULE_STAMP_MAGIC) {
        return "with a damaged build stamp (magic " + hex32(head[0]) + ", not " +
               hex32(MODULE_STAMP_MAGIC) + ")" + unknown;
    }
    if (head[1] != MODULE_STAMP_FORMAT) {
        return "with a build stamp of format " + std::to_string(head[1]) +
               ", which this launcher does not read (format " +
               std::to_string(MODULE_STAMP_FORMAT) + ")";
    }
    ModuleStamp stamp{};
    if (descriptor.size() != sizeof(stamp)) {
        return "with a damaged build stamp (" + std::to_string(descriptor.size()) + " bytes, not " +
               std::to_string(sizeof(stamp)) + ")" + unknown;
    }
    std::memcpy(&stamp, descriptor.data(), sizeof(stamp));
    const std::optional<std::string> version = fieldText(stamp.launcherVersion);
    const std::optional<std::string> identity = fieldText(stamp.sdkIdentity);
    if (!version || !identity) return "with a damaged build stamp (unreadable text)" + unknown;
    if (*version == KRSHELL_VERSION && *identity == KRSHELL_SDK_IDENTITY) return std::nullopt;
    return "built for launcher " + describe(*version, *identity);
}

}  // namespace

std::string ModuleBuildCheck::thisLauncher() {
    return describe(KRSHELL_VERSION, KRSHELL_SDK_IDENTITY);
}

fw::Status ModuleBuildCheck::check(const std::string& path) {
    const auto refused = [&path](const std::string& builtFor) {
        return fw::Status::failure(
            fw::ErrorKind::Invalid,
            path + ": module " + builtFor + "; this launcher is " + thisLauncher());
    };
    fw::Result<std::vector<fw::ElfNote>> notes = fw::ElfNotes::read(path);
    if (!notes) return fw::Status::failure(notes.kind(), path + ": not a module: " + notes.error());

    bool stamped = false;
    for (const fw::ElfNote& note : *notes) {
        if (note.owner != MODULE_STAMP_NOTE_OWNER || note.type != MODULE_STAMP_NOTE_TYPE) continue;
        stamped = true;
        if (std::optional<std::string> why = mismatch(note.descriptor)) return refused(*why);
    }
    if (!stamped) return refused("without a build stamp: built for an unknown launcher");
    return fw::Status::ok();
}
