// The download plan as a plain nested scan (every server entry against the
// stored entries in order): the reference that ShellFiles' indexed plan must
// agree with, line for line. Used by the tests and the planning benchmark.
#pragma once

#include <optional>
#include <ostream>
#include <vector>

#include "filelist/PackageFiles.h"

namespace krtest {

inline std::optional<std::vector<PackageFiles>> nestedScanPlan(
    const std::vector<PackageFiles>& local, const std::vector<PackageFiles>& remote,
    std::ostream& out) {
    std::vector<PackageFiles> plan;
    for (const PackageFiles& wanted : remote) {
        bool upToDate = false;
        for (const PackageFiles& stored : local) {
            if (stored.fileName != wanted.fileName) continue;
            out << "Local file store name : " << stored.fileName
                << " Checksum : " << (stored.checksum ? *stored.checksum : "null") << '\n';
            if (stored.checksum && wanted.checksum && *stored.checksum == *wanted.checksum) {
                upToDate = true;
                break;
            }
        }
        if (!upToDate) plan.push_back(wanted);
    }
    if (plan.empty()) return std::nullopt;
    return plan;
}

}  // namespace krtest
