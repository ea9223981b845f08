// The download of the server's shell file list into shellTmpDir, started by
// getConfig().
//
// When the whole list is on disk (under a temporary name), the loader posts
// a ServerList result; the loading screen then moves it to shellTmpDir and
// moves the boot from LOAD_CONFIG to GET_DOWNLOAD_LIST. A failure posts a
// failed result, which shows "Version checking failed."; a list longer than
// the "maxListBytes" setting is cut off as soon as it passes it and refused
// (kind Invalid), which shows "Error". Either is used
// only while the pass that started the download is current; a list of an
// earlier pass is deleted unused.
//
// Threads: as ShellLoader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "boot/BootResult.h"
#include "boot/ShellLoader.h"
#include "framework/core/Settings.h"

class BootSession;

class ShellListLoader : public PassLoader {
  public:
    static constexpr const char* FAILED_MESSAGE = "Version checking failed.";

    // A new loader whose request for `url` is on its way.
    static std::shared_ptr<ShellListLoader> create(const std::string& url,
                                                   const std::string& filePath,
                                                   std::shared_ptr<BootSession> session,
                                                   std::uint64_t pass);

  protected:
    void doPostResponse() override;
    void reportFailure(const fw::Status& why) override;

  private:
    ShellListLoader(std::string filePath, std::shared_ptr<BootSession> session, std::uint64_t pass)
        : PassLoader(std::move(filePath), std::move(session), pass) {
        maxBodyBytes = fw::Settings::get().maxListBytesOrDefault();
    }
};

// The download of a small file published beside the list: the release's
// signed envelope (the list's URL + ReleaseEnvelope::SUFFIX), the patch
// index. Its text, at most `maxBytes`, is read by `read` into a result of
// `source` (by default into BootResult::text) and its temporary file
// deleted, so that nothing of it stays on the device. A failed download
// posts a failed result of `source`, of kind NotFound when the server
// answered 404 or 410, its message led by `what` + ": " (when given).
//
// Threads: as ShellLoader; `read` runs on the listener thread.
class CompanionFileLoader : public PassLoader {
  public:
    // Fills `result` from the file's text; a failure becomes its status.
    using Reader = std::function<fw::Status(const std::string& text, BootResult& result)>;

    struct Kind {
        BootResult::Source source;
        std::string what;
        std::int64_t maxBytes;
        Reader read;  // none: the text itself
    };

    static std::shared_ptr<CompanionFileLoader> create(Kind kind, const std::string& url,
                                                       const std::string& filePath,
                                                       std::shared_ptr<BootSession> session,
                                                       std::uint64_t pass);

  protected:
    void doPostResponse() override;
    void reportFailure(const fw::Status& why) override;

  private:
    CompanionFileLoader(Kind kind, std::string filePath, std::shared_ptr<BootSession> session,
                        std::uint64_t pass);

    const Kind kind_;
};
