/*
 * Turns krshell-check's argument list into a CheckOptions and builds its usage text.
 * parseCheckOptions walks the arguments once, left to right: flags set a field, options that take
 * a value consume the next argument, and the first bad argument ends parsing with an Invalid
 * failure that names it. When an option is repeated, the later value overwrites the earlier one.
 * The usage text and parseJobs take their job limit from the same fw::Net::MAX_ACTIVE_TRANSFERS,
 * so the text always matches the range that is accepted.
 */
#include "tools/krshell-check/CheckOptions.h"

#include <charconv>

#include "framework/net/Http.h"

namespace {

using Parsed = fw::Result<CheckOptions>;

// Built once at static initialisation. The usage text and the --jobs error message both use it.
const std::string MAX_JOBS = std::to_string(fw::Net::MAX_ACTIVE_TRANSFERS);

Parsed usageError(const std::string& message) {
    return Parsed::failure(fw::ErrorKind::Invalid, message);
}

std::optional<Platform> parsePlatform(const std::string& name) {
    if (name == "desktop") return Platform::Desktop;
    if (name == "ios") return Platform::Ios;
    if (name == "other") return Platform::Other;
    return std::nullopt;
}

// Accepts only a plain decimal number that fills the whole text and falls within 1 to the transfer
// limit. For example, "4" gives 4, while "4x" fails because `next` stops before `end`. A "-1",
// "+4" or " 4" fails because from_chars rejects it for an unsigned type. "0" fails the range
// check, and a number too large for std::size_t fails with result_out_of_range.
std::optional<std::size_t> parseJobs(const std::string& text) {
    std::size_t value = 0;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || next != end) return std::nullopt;
    if (value < 1 || value > static_cast<std::size_t>(fw::Net::MAX_ACTIVE_TRANSFERS)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string checkUsage() {
    return "usage: krshell-check [--config FILE] [--settings FILE] [--platform desktop|ios|other]\n"
           "                     [--full] [--ca-file PEM] [--expect-version V] [--jobs N]\n"
           "  Fetches what the launcher fetches at start, as it fetches it, and prints one\n"
           "  line per problem the launcher would meet, then a summary.\n"
           "  --config FILE        the packaged config.json (default: config.json)\n"
           "  --settings FILE      the packaged settings.json (default: beside the config)\n"
           "  --platform P         whose files to check (default: desktop)\n"
           "  --full               download every file and verify its MD5 (default: ask\n"
           "                       for each file's status only)\n"
           "  --ca-file PEM        trust this CA beside the system's, in place of\n"
           "                       settings.json's caFile\n"
           "  --expect-version V   the version the launcher expects (default: this\n"
           "                       launcher's own; on \"other\" platforms give the installed\n"
           "                       package's version)\n"
           "  --jobs N             requests at a time, 1 to " +
           MAX_JOBS + " (default: " + MAX_JOBS +
           ")\n"
           "  Exit status: 0 no problem, 1 problems, 2 usage.\n";
}

fw::Result<CheckOptions> parseCheckOptions(const std::vector<std::string>& args) {
    CheckOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help only sets the flag and parsing goes on, so a bad argument after --help still fails.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--full") {
            options.full = true;
            continue;
        }
        const bool takesValue = arg == "--config" || arg == "--settings" || arg == "--platform" ||
                                arg == "--ca-file" || arg == "--expect-version" || arg == "--jobs";
        if (!takesValue) return usageError("unknown argument \"" + arg + "\"");
        // An option that needs a value fails when it is the last argument, so nothing is read past
        // the end.
        if (i + 1 == args.size()) return usageError(arg + " needs a value");
        // The pre-increment skips the value so it is not parsed as an option. Any text is taken as
        // a value, even one that starts with "--": "--config --full" sets configFile to "--full".
        const std::string& value = args[++i];
        if (arg == "--config") {
            options.configFile = value;
        } else if (arg == "--settings") {
            options.settingsFile = value;
        } else if (arg == "--ca-file") {
            options.caFile = value;
        } else if (arg == "--expect-version") {
            options.expectedVersion = value;
        } else if (arg == "--platform") {
            std::optional<Platform> platform = parsePlatform(value);
            if (!platform) return usageError("--platform takes desktop, ios or other");
            options.platform = *platform;
        } else {
            std::optional<std::size_t> jobs = parseJobs(value);
            if (!jobs) return usageError("--jobs takes a number from 1 to " + MAX_JOBS);
            options.jobs = *jobs;
        }
    }
    return options;
}
