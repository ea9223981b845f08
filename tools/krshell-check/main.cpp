// krshell-check [--config FILE] [--settings FILE] [--platform desktop|ios|other]
//               [--full] [--ca-file PEM] [--expect-version V] [--jobs N]
//
// Fetches what the launcher fetches at start from the deployment that a
// packaged config.json names, exactly as the launcher fetches it (its HTTP
// client, its TLS trust, its list rules), and prints one line per problem the
// launcher would meet, then a summary line.
//
// Exit status: 0 no problem, 1 problems (or the check could not run), 2 usage.
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "framework/core/Log.h"
#include "framework/net/Http.h"
#include "tools/krshell-check/CheckOptions.h"
#include "tools/krshell-check/DeploymentCheck.h"
#include "tools/krshell-check/Report.h"

namespace {

int usageError(const std::string& message) {
    std::cerr << "krshell-check: " << message << '\n' << checkUsage();
    return 2;
}

bool isFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::string summary(const Report& report, const DeploymentCheck::Counts& counts, bool full) {
    std::string text = "krshell-check: ";
    text += report.problems() == 0 ? std::string("no problems")
                                   : std::to_string(report.problems()) +
                                         (report.problems() == 1 ? " problem" : " problems");
    text += "; " + std::to_string(counts.listed) + " files listed, " +
            std::to_string(counts.checked) +
            (full ? " downloaded and verified" : " checked by status");
    return text;
}

int check(const std::vector<std::string>& args) {
    fw::Result<CheckOptions> parsed = parseCheckOptions(args);
    if (!parsed) return usageError(parsed.error());
    const CheckOptions& options = *parsed;
    if (options.help) {
        std::cout << checkUsage();
        return 0;
    }
    if (!isFile(options.configFile)) return usageError(options.configFile + ": no such file");
    if (options.settingsFile && !isFile(*options.settingsFile)) {
        return usageError(*options.settingsFile + ": no such file");
    }
    if (options.caFile) {
        if (fw::Status readable = DeploymentCheck::readCaFile(*options.caFile); !readable) {
            return usageError("--ca-file " + readable.message());
        }
    }

    // The client's own diagnostics would repeat the problems.
    fw::Log::setLevel(fw::LOG_ERROR);
    Report report(std::cout);
    DeploymentCheck check(options, report);
    const fw::Status ran = check.run();
    fw::Net::shutdown();
    if (!ran) {
        std::cerr << "krshell-check: cannot check: " << ran.message() << '\n';
        return 1;
    }
    std::cout << summary(report, check.counts(), options.full) << std::endl;
    return report.problems() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return check(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << "krshell-check: " << error.what() << '\n';
        return 1;
    }
}
