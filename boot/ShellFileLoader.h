// The download of one module file of the download plan, started by a
// ThreadHandler.
//
// `entries` are the plan entries with this file's name (usually one; a name
// that the server lists twice is downloaded once and counted for each
// entry). When the body is on disk under a temporary name, with its MD5
// computed while it streamed, a task on the render thread compares the MD5
// with each entry's checksum, ignoring letter case. A match moves the file to
// its stored path (the local path with "%20" as spaces), counts the entry in
// totalDownloadCount and records it in downloadedFiles under its list name
// with the computed MD5. A mismatch, a failed request or a write error shows
// "File downloading failed!" + the local path + " missing" and counts
// nothing. All of it only while the pass that started the download is
// current; a file of an earlier pass is deleted unused.
//
// Threads: as ShellLoader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boot/ShellLoader.h"
#include "filelist/PackageFiles.h"

class BootSession;
class ScreenClass;

class ShellFileLoader : public ShellLoader {
public:
    // "File downloading failed!" + localPath + " missing".
    static std::string failedMessage(const std::string& localPath);

    // A new loader whose request for `url` is on its way. `localPath` is
    // commonDir + the entries' fileName.
    static std::shared_ptr<ShellFileLoader> create(const std::string& url,
                                                   const std::string& localPath,
                                                   std::vector<PackageFiles> entries,
                                                   std::shared_ptr<BootSession> session,
                                                   std::uint64_t pass);

    // commonDir + the entry's fileName, as written in the list.
    const std::string localPath;
    // The plan entries served by this download; checksum is the expected MD5.
    const std::vector<PackageFiles> entries;

    void failed(const std::string& error) override;

protected:
    void doPostResponse() override;

private:
    ShellFileLoader(std::string localPath, std::vector<PackageFiles> entries,
                    std::shared_ptr<BootSession> session, std::uint64_t pass)
        : ShellLoader(localPath),
          localPath(std::move(localPath)),
          entries(std::move(entries)),
          session_(std::move(session)),
          pass_(pass) {}

    // The completion on the render thread.
    void complete(ScreenClass& screen) const;

    const std::shared_ptr<BootSession> session_;
    const std::uint64_t pass_;
};
