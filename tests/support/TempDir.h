// A fresh folder under /tmp, removed with its contents at the end of scope.
#pragma once

#include <filesystem>
#include <string>

namespace krtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes `content` to `path`, creating parent folders.
void writeFile(const std::filesystem::path& path, const std::string& content);
std::string readFile(const std::filesystem::path& path);

}  // namespace krtest

namespace krtest {

// Links every packaged asset of `assets` into `target`, except the
// deployment files ("config.json", "settings.json") that a test writes for
// itself.
void linkPackagedAssets(const std::filesystem::path& assets, const std::filesystem::path& target);

}  // namespace krtest
