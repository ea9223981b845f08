/*
 * Creates and removes per-test scratch folders, and writes, reads and links files inside them.
 */
#include "tests/support/TempDir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace krtest {

TempDir::TempDir() {
    // mkdtemp replaces the six Xs in place with a unique suffix and creates the folder with
    // owner-only rights; if it fails, the constructor throws.
    std::string pattern = (std::filesystem::temp_directory_path() / "krtest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner rights are added back to the folder itself before the removal. Both steps report
    // through ec, so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    // Any earlier content of the file is discarded.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace krtest

namespace krtest {

void linkPackagedAssets(const std::filesystem::path& assets, const std::filesystem::path& target) {
    std::filesystem::create_directories(target);
    for (const auto& entry : std::filesystem::directory_iterator(assets)) {
        const std::string name = entry.path().filename().string();
        if (name == "config.json" || name == "settings.json") continue;
        // An entry of the same name already in target makes create_symlink throw.
        std::filesystem::create_symlink(entry.path(), target / name);
    }
}

}  // namespace krtest
