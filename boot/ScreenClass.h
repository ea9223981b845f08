// The loading screen: the first screen of every run. It carries the boot
// (the update-then-start sequence) and draws the loading page.
//
// The class is a façade over pieces with one job each: LoadingPage draws,
// DownloadBatches runs the downloads, LobbyHandOver ends the boot,
// BootRecords keeps the records and the stored list, BootDiagnostics
// answers the diagnostics, HelperThreads runs every thread of the boot. The
// state machine and the boot context stay here.
//
// Every frame, render() first advances the boot state machine
// (shellHandler(), ShellStatus) and then draws the page: the background, the
// close button, the blinking "Checking version ..." while the boot is before
// CHECK_STATUS, the progress bar of the module files, "Version " + Version,
// and the message box through which every failure reaches the user. A boot
// checks the launcher's version, fetches the query text and the server's
// shell file list, downloads the files that are missing or changed, stores
// the list and loads the lobby module, whose screen then replaces this one.
//
// When the deployment names release keys, the server's list is trusted only
// under a signed release (ReleaseCheck): its envelope is fetched beside the
// list and checked before anything is planned, each downloaded file and the
// lobby module are checked against it, and the accepted release is recorded
// when the pass completes.
//
// Beside the list, the release's patch index is fetched (CompanionFileLoader);
// a planned file whose version on the device (the stored list's checksum)
// has a patch in it is updated by that patch, and downloaded whole when the
// patch cannot be used (PatchFileLoader). The player sees no difference.
//
// The fields are the boot context. The static ones are shared by the whole
// process and set by the constructor for the platform (iOS, desktop, other);
// the public ones are visible to modules.
//
// No step waits for the network. Requests and downloads run on the HTTP
// client's threads and report back only through plain results posted to the
// render thread (BootSession, BootResult) that fold() takes in, tagged with
// the pass of the boot that started them;
// a restart at NEW (the message's OK, resume) begins a new pass, and work of
// an earlier pass never acts on it.
//
// Ownership: held by std::shared_ptr (the root game object makes it
// current). When the lobby's screen replaces it, it is hidden, not disposed,
// and stays alive (its stage stays the input receiver until the lobby
// installs its own). Threads: render thread only; currentStatus is atomic
// (release/acquire) so that other threads may read it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "boot/BootRecords.h"
#include "boot/DownloadBatches.h"
#include "boot/HelperThreads.h"
#include "boot/LoadingPage.h"
#include "boot/LobbyHandOver.h"
#include "boot/ReleaseCheck.h"
#include "boot/RequestSettings.h"
#include "boot/ShellStatus.h"
#include "filelist/PackageFiles.h"
#include "filelist/Patches.h"
#include "framework/core/Result.h"
#include "framework/gfx/Screen.h"
#include "framework/gfx/Sprite.h"
#include "host/ShellInfo.h"

class BasedConfigLoader;
class BootSession;
class MessageOkListener;
class ShellLoader;
struct BasedConfigs;
struct BootResult;

class ScreenClass : public fw::Screen, public std::enable_shared_from_this<ScreenClass> {
private:
    // The pieces; declared first, as the public fields below refer to them.
    HelperThreads helpers_;
    LoadingPage page_;
    BootRecords records_;

public:
    // The virtual screen.
    static constexpr std::int32_t SCREENWIDTH = LoadingPage::WIDTH;
    static constexpr std::int32_t SCREENHEIGHT = LoadingPage::HEIGHT;
    // Milliseconds: the time-out of the version check, the server list and
    // the file downloads (see connectionTimeout()).
    static constexpr std::int32_t CONNECTION_TIMEOUT = RequestSettings::CONNECTION_TIMEOUT;
    static inline const std::string USERAGENT = RequestSettings::USERAGENT;
    // Files whose downloads one download thread issues.
    static constexpr std::int32_t maxThreadSize = DownloadBatches::BATCH_SIZE;
    // For modules: the voice server and its port (the "voiceServer" and
    // "voicePort" deployment settings, read at construction; the port is
    // 64738 unless set).
    static std::string VOICE_SERVER;
    static std::int32_t VOICE_PORT;
    static std::string USERNAME;

    // The launcher version that the version check compared; none until the
    // first answer. Drawn as "Version " + Version.
    static std::optional<std::string> Version;
    // The local shell directory; module files live below it.
    static std::string commonDir;
    // The storage root that holds the shell directory.
    static std::string absoluteDir;
    // The platform's folder on the download server.
    static std::string servShellFolder;
    // The stored shell file list, and the server's list of this boot.
    static std::string shellDir;
    static std::string shellTmpDir;

    // The lobby module's entry name.
    static constexpr const char* LOBBY_ENTRY = LobbyHandOver::LOBBY_ENTRY;
    // Shown when the lobby module on the device no longer matches its list
    // entry; the entry is dropped so that the next boot downloads it again.
    static constexpr const char* LOBBY_DAMAGED_MESSAGE = LobbyHandOver::LOBBY_DAMAGED_MESSAGE;
    // The other ways the lobby cannot start (LobbyHandOver).
    static constexpr const char* LOBBY_MISSING_MESSAGE = LobbyHandOver::LOBBY_MISSING_MESSAGE;
    static constexpr const char* LOBBY_FAILED_MESSAGE = LobbyHandOver::LOBBY_FAILED_MESSAGE;
    static constexpr const char* LOBBY_NOT_PUBLISHED_MESSAGE =
        LobbyHandOver::LOBBY_NOT_PUBLISHED_MESSAGE;
    // Shown instead of a download's own message when the device has no room
    // left for a file or the list.
    static constexpr const char* OUT_OF_STORAGE_MESSAGE =
        "The device is out of storage. Free some space, then press OK.";
    // A blank version answer is asked again after a back-off that doubles
    // from the first delay up to the cap, each drawn from its upper half.
    static constexpr std::chrono::milliseconds VERSION_RETRY_FIRST{250};
    static constexpr std::chrono::milliseconds VERSION_RETRY_CAP{4000};

    // The time-out that the boot's requests use: CONNECTION_TIMEOUT unless a
    // test has set another.
    static std::int32_t connectionTimeout() { return RequestSettings::timeoutMs(); }
    // For tests only: a shorter time-out; 0 or less restores
    // CONNECTION_TIMEOUT.
    static void setConnectionTimeoutForTesting(std::int32_t milliseconds) {
        RequestSettings::setTimeoutForTesting(milliseconds);
    }

    // Stores "BRAND" (and "lang" when absent) in the preference store, sets
    // the platform's paths, keeps `shellInfo` and raises the log level to
    // debug. Render thread.
    explicit ScreenClass(ShellInfo& shellInfo);
    ~ScreenClass() override;
    ScreenClass(const ScreenClass&) = delete;
    ScreenClass& operator=(const ScreenClass&) = delete;

    // --- Boot context ------------------------------------------------------
    ShellInfo& shellInfo;
    std::atomic<ShellStatus> currentStatus{ShellStatus::NEW};
    // The packaged configuration, read in NEW and again by getConfig().
    std::shared_ptr<BasedConfigs> basedConfigs;
    // The version check of the current boot (a VersionCheckLoader).
    std::shared_ptr<BasedConfigLoader> configloader;
    // When set, LOAD_CONFIG sends the query-string request once.
    bool sendConfRequest = false;
    // The query text of the last query-string answer with status 200.
    std::optional<std::string> randomQueryString;
    // iOS: the update alert is still to be shown.
    bool iosUpdateApp = false;
    // The server-list download of the current boot.
    std::shared_ptr<ShellLoader> shellLoader;
    // The files to download in this boot.
    std::optional<std::vector<PackageFiles>> fileStore;
    // The files present on the device: the stored list's records plus one
    // record per file downloaded in this boot (BootRecords).
    std::vector<PackageFiles>& downloadedFiles = records_.files;
    // At COMPLETED: make the server's list the stored list.
    bool bReplaceCheckSum = false;
    std::int32_t totalShellFiles = 0;
    std::int32_t totalDownloadCount = 0;
    std::int32_t totalDeltaShellFiles = 0;
    std::int32_t totalDeltaDownloadCount = 0;
    // Opacity of the blinking "Checking version ...".
    float& alphaValue = page_.alphaValue;

    // --- Drawing (LoadingPage; created by show, released by dispose) -------
    std::unique_ptr<fw::OrthographicCamera>& camera = page_.camera;
    std::unique_ptr<fw::StretchViewport>& viewport = page_.viewport;
    std::unique_ptr<fw::SpriteBatch>& batch = page_.batch;
    std::unique_ptr<fw::Stage>& stage = page_.stage;
    std::unique_ptr<fw::BitmapFont>& font = page_.font;
    std::unique_ptr<fw::BitmapFont>& checkingVersionFont = page_.checkingVersionFont;
    std::unique_ptr<fw::Texture>& bgImage = page_.bgImage;
    // The close button and its touch area (larger than the drawn button).
    fw::Sprite& sprite = page_.sprite;
    std::shared_ptr<fw::Actor>& actor = page_.actor;
    std::unique_ptr<BasedKRProgressBar>& krProgressBar = page_.krProgressBar;
    std::unique_ptr<ShowMessage>& showMessage = page_.showMessage;

    // --- Screen ------------------------------------------------------------
    void show() override;
    void render(float delta) override;
    void resize(int width, int height) override;
    // Saves the downloaded-file records (jsonObjecttoFile).
    void pause() override;
    // Restarts the boot at NEW.
    void resume() override;
    // The lobby's screen replaced this one: the boot is over, and results
    // that still arrive no longer move it.
    void hide() override { shown_ = false; }
    void dispose() override;

    // --- Boot --------------------------------------------------------------
    // Runs the boot state machine: one step, and further steps while each
    // moves it to another state (at most MAX_STEPS_AT_ONCE), so that the
    // boot goes through states that need no waiting without a frame each.
    // Called by render() and after every result or task of the current pass
    // (BootSession), so that an answer moves the boot on at once.
    void shellHandler();
    static constexpr int MAX_STEPS_AT_ONCE = 16;
    // shellHandler(), with an exception logged (tag "Error") instead of
    // thrown.
    void advance();
    // Takes in a result posted by work of the current pass. Render thread
    // (BootSession).
    void fold(const BootResult& result);
    // Shows `text` in the message box and arms its OK button (also logged,
    // tag "Message"). Render thread: other threads post it.
    void errorDialog(const std::string& text);
    // The OK button: hides the message, restarts the boot at NEW and saves
    // the downloaded-file records.
    void confirmMessage();
    // Begins a new pass at NEW.
    void restartBoot();

    // Re-reads "config.json" and starts the download of the server's shell
    // file list into shellTmpDir (after deleting an old one), of the
    // release's envelope when releases are checked, and of the patch index
    // unless patches are off (the "maxPatchBytes" setting is 0) or there is
    // no stored list (nothing on the device to patch).
    void getConfig();
    // PROCESSING: checks the release when releases are checked (a refused
    // one deletes the server's list and shows ReleaseCheck's message),
    // compares the stored list with the server's list, builds the
    // download plan, the patches it can use and the counters, and moves on
    // to START_DOWNLOAD or
    // COMPLETED. An unreadable stored list is deleted before the error is
    // returned, so that the next pass plans the whole server list.
    fw::Status getShellFilesList();
    // Writes downloadedFiles as the stored list (atomically), then empties it.
    void jsonObjecttoFile();
    // START_DOWNLOAD: starts the downloads of fileStore, in batches of
    // maxThreadSize files each started by a thread of its own, and returns.
    void downloadShellFiles();
    // EXIT: verifies the lobby module against the stored list (MD5, letter
    // case ignored; computed on a worker thread) and loads it through the
    // platform's route; the lobby's screen then becomes current.
    void loadPluginLobby();

    // A texture of the packaged asset `path` with mipmaps, nearest when
    // shrunk, linear when enlarged.
    static std::unique_ptr<fw::Texture> smoothTexture(const std::string& path);
    // The next opacity of the blinking text: 0.01, 0.02, ... past 1, then 0.
    float getAlpha() { return page_.getAlpha(); }

    // Diagnostics, not used by the boot itself (BootDiagnostics).
    // The text as a JSON tree; null (logged) when it is not JSON.
    static std::unique_ptr<nlohmann::ordered_json> JSONParse(const std::string& text);
    // Every address of `host` as text, in the resolver's order; none when it
    // gives none; a failure when the name cannot be resolved.
    static fw::Result<std::optional<std::vector<std::string>>> getIPfromURL(
        const std::string& host);
    // Logs whether commonDir is missing, empty or not (then lists it).
    void checkDirectory();

    const std::shared_ptr<BootSession>& session() const { return session_; }

private:
    // The step of one state; a failure becomes the message "Error".
    fw::Status step(ShellStatus state);
    fw::Status stepNew();
    fw::Status stepWaitVersion();
    fw::Status stepLoadConfig();
    // getConfig() without its message.
    fw::Status requestServerList();
    fw::Status hostUpdate();
    fw::Result<std::string> launcherVersion() const;
    void setStatus(ShellStatus status) { currentStatus.store(status, std::memory_order_release); }

    void serverListArrived(const BootResult& result);
    void moduleFileArrived(const BootResult& result);
    void lobbyChecked(const BootResult& result);
    void patchIndexArrived(const BootResult& result);
    // patchPlan_: the files of fileStore whose version in `stored` (the
    // stored list, none on a first run) the patch index has a patch from.
    void planPatches(const std::vector<PackageFiles>* stored);
    // The list, the envelope when one is needed, and the patch index (or
    // its absence) are in: moves the boot
    // from LOAD_CONFIG to GET_DOWNLOAD_LIST.
    void planWhenAllIn();
    // Where the accepted release is recorded.
    static std::string releaseRecord() { return commonDir + ReleaseCheck::RECORD_FILE; }

    // The failure's message for the player: OUT_OF_STORAGE_MESSAGE when the
    // device is full, else `otherwise`.
    static std::string messageFor(const fw::Status& why, const std::string& otherwise);

    std::shared_ptr<BootSession> session_;
    std::shared_ptr<MessageOkListener> okListener_;
    // Blank version answers in a row, and when the next check may be sent.
    int blankVersionAnswers_ = 0;
    // Between show() and hide().
    bool shown_ = false;
    std::chrono::steady_clock::time_point nextVersionCheck_{};
    DownloadBatches batches_;
    LobbyHandOver lobby_;
    ReleaseCheck release_;
    // The server's list of this pass is at shellTmpDir.
    bool listIn_ = false;
    // The patch index of this pass, once its request has ended; none when
    // the server has none or it cannot be used.
    bool patchesIn_ = true;
    std::shared_ptr<const PatchIndex> patches_;
    // The planned files with a patch from their version on the device.
    std::map<std::string, PatchEntry> patchPlan_;
};
