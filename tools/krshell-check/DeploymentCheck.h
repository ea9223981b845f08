// Checks one deployment the way the launcher meets it at start: the packaged
// config.json and settings.json, the version answer, the query text, the
// shell file list and every file on it. Each problem goes to the Report as
// soon as it is found.
//
// The steps go on after a problem wherever the launcher would go on once
// that problem is fixed, so that one run names every problem; they stop
// where nothing more can be known (no configuration, no list).
//
// Names from the list are judged against an empty shell folder of the
// checker's own (a fresh device), made in the system's temporary folder and
// removed with the check.
//
// Threads: one thread; the requests run on the HTTP client's threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "boot/BasedConfigs.h"
#include "filelist/PackageFiles.h"
#include "framework/core/Result.h"
#include "tools/krshell-check/CheckOptions.h"
#include "tools/krshell-check/Fetcher.h"
#include "tools/krshell-check/Report.h"

class DeploymentCheck {
  public:
    struct Counts {
        std::size_t listed = 0;   // entries of the list
        std::size_t checked = 0;  // distinct files asked for
    };

    DeploymentCheck(CheckOptions options, Report& report);
    ~DeploymentCheck();
    DeploymentCheck(const DeploymentCheck&) = delete;
    DeploymentCheck& operator=(const DeploymentCheck&) = delete;

    // Runs every step. Fails only when the checker itself cannot work (no
    // temporary folder); problems of the deployment go to the report.
    fw::Status run();

    const Counts& counts() const { return counts_; }

    // Ok when `path` can be read and holds at least one PEM certificate, as
    // the HTTP client needs an extra CA file to be.
    static fw::Status readCaFile(const std::string& path);

  private:
    // A distinct file of the list, as the launcher would download it.
    struct Target {
        std::string name;
        // The MD5 a download must have; none when the list gives none that
        // can match (reported already).
        std::optional<std::string> checksum;
        // False when the launcher refuses the name (reported already).
        bool fetched = true;
    };

    std::optional<BasedConfigs> readConfig();
    void trustCas();
    void checkVersion(const BasedConfigs& configs);
    std::optional<std::string> checkQueryText(const BasedConfigs& configs);
    std::optional<std::vector<PackageFiles>> checkList(const std::string& shellFolderUrl);
    void checkDate(const std::string& url, const std::string& body);
    std::vector<Target> checkEntries(const std::vector<PackageFiles>& list);
    void checkFolders(const std::vector<Target>& targets);
    void checkFiles(const std::vector<Target>& targets, const std::string& shellFolderUrl,
                    const std::optional<std::string>& query);

    // The fault of a fetch, or "" when it was answered 200 in full.
    static std::string faultOf(const Fetched& fetched);
    // `text` with the checker's own shell folder named as the shell folder.
    std::string withoutScratch(std::string text) const;
    std::string fileFailed(const std::string& listName) const;

    const CheckOptions options_;
    Report& report_;
    std::filesystem::path scratch_;
    Counts counts_;
};
