/*
 * Drives the boot's loading screen as a state machine in currentStatus, advanced from render()
 * each frame. A pass goes through these steps in order: read the configuration, check the version
 * (or update the application), fetch the query text, then fetch the server list together with the
 * release envelope and patch index. Once the release is verified, it compares the stored and
 * server lists, downloads the plan in batches, swaps the lists, records the release and loads the
 * lobby module. Results of other threads come in through fold(), which sets the listIn_/patchesIn_
 * flags and the release state. planWhenAllIn() then moves LOAD_CONFIG to GET_DOWNLOAD_LIST by
 * compare-and-swap. The static paths are chosen per platform by the constructor, and restartBoot()
 * resets the state of a pass.
 */
#include "boot/ScreenClass.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <random>
#include <string_view>
#include <unordered_map>

#include "Managers/PreferenceManager.h"
#include "boot/BasedConfigs.h"
#include "boot/BootDiagnostics.h"
#include "boot/BootResult.h"
#include "boot/BootSession.h"
#include "boot/DownloadHosts.h"
#include "boot/MessageOkListener.h"
#include "boot/PartFiles.h"
#include "boot/PatchLoader.h"
#include "boot/QueryStringListener.h"
#include "boot/ShellFileLoader.h"
#include "boot/ShellListLoader.h"
#include "boot/VersionCheckLoader.h"
#include "filelist/ShellFiles.h"
#include "framework/core/Files.h"
#include "framework/core/Json.h"
#include "framework/core/Log.h"
#include "framework/core/Settings.h"
#include "framework/gfx/Application.h"
#include "framework/gfx/Texture.h"
#include "host/ActionResolverInterface.h"
#include "host/BaseShellConstants.h"
#include "util/FileHandler.h"

namespace {

// The storage root of platforms that are neither iOS nor desktop; the static paths start from it
// until the constructor chooses.
constexpr const char* kOtherRoot = "/data/data/com.game.corvina/";
constexpr const char* kOutdatedMessage = "Outdated game. Please update";

enum class Platform { iOS, Desktop, Other };

// With no current application, the platform counts as Other.
Platform platform() {
    const fw::Application* app = fw::Application::current();
    if (app == nullptr) return Platform::Other;
    switch (app->getType()) {
        case fw::ApplicationType::iOS: return Platform::iOS;
        case fw::ApplicationType::Desktop: return Platform::Desktop;
        default: return Platform::Other;
    }
}

// An empty answer counts as blank too, because all_of over an empty range is true.
bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

// Read anew on each call, so stepNew() and requestServerList() each see the file as it is at that
// moment.
fw::Result<BasedConfigs> readConfig() {
    return fw::json::readFile<BasedConfigs>(fw::FileHandle::internal(BasedConfigs::FILE_NAME),
                                            fw::json::Mapping::Strict);
}

}  // namespace

std::string ScreenClass::VOICE_SERVER;
std::int32_t ScreenClass::VOICE_PORT = fw::Settings::DEFAULT_VOICE_PORT;
std::string ScreenClass::USERNAME;
std::optional<std::string> ScreenClass::Version;
std::string ScreenClass::commonDir = std::string(kOtherRoot) + "shell/";
std::string ScreenClass::absoluteDir = kOtherRoot;
std::string ScreenClass::servShellFolder = "shell/";
// The stored list of the last completed pass, which the plan is compared against.
std::string ScreenClass::shellDir = commonDir + "configs/shell_file.json";
// Where the server's list of the current pass is kept until the lists are swapped.
std::string ScreenClass::shellTmpDir = commonDir + "configs/shell_file.json.tmp";

ScreenClass::ScreenClass(ShellInfo& info)
    : shellInfo(info),
      session_(BootSession::create(*this)),
      batches_(helpers_, [this](const std::string& localPath) {
          errorDialog(ShellFileLoader::failedMessage(localPath));
      }),
      lobby_(info, helpers_, session_, [this](const std::string& text) { errorDialog(text); }) {
    // A failed write is logged by the store; the boot goes on without it.
    PreferenceManager::writePreferenceString("BRAND", BasedConfigLoader::BRAND).ignore();
    // Written only when absent, so a language the player chose is kept.
    if (!PreferenceManager::checkPref("lang")) {
        PreferenceManager::writePreferenceString("lang", BasedConfigLoader::DEFAULT_LANGUAGE)
            .ignore();
    }

    switch (platform()) {
        case Platform::iOS:
            if (!shellInfo.gameUrl) fw::Log::error("ScreenClass", "no storage root from the host");
            // Without a root from the host, commonDir becomes the relative "shell/" and the
            // problem is only logged.
            commonDir = shellInfo.gameUrl.value_or("") + "shell/";
            absoluteDir = shellInfo.gameUrl.value_or("");
            servShellFolder = "ishell/";
            break;
        case Platform::Desktop:
            // For example, the desktop gets shellDir "./shell/configs/shell_file.json" and fetches
            // from the server's "dshell/" folder.
            commonDir = "./shell/";
            absoluteDir = "./";
            servShellFolder = "dshell/";
            break;
        case Platform::Other:
            commonDir = std::string(kOtherRoot) + "shell/";
            absoluteDir = kOtherRoot;
            servShellFolder = "shell/";
            break;
    }
    shellDir = commonDir + "configs/shell_file.json";
    shellTmpDir = commonDir + "configs/shell_file.json.tmp";
    const fw::Settings settings = fw::Settings::get();
    VOICE_SERVER = settings.voiceServer.value_or("");
    VOICE_PORT = settings.voicePortOrDefault();
    // Cleared so the page shows no version until a check has answered.
    Version.reset();

    fw::Log::setLevel(fw::LOG_DEBUG);
}

ScreenClass::~ScreenClass() {
    session_->detach();
    page_.releaseInput();
    helpers_.reapAll();
}

// --- Screen ------------------------------------------------------------------

void ScreenClass::show() {
    shown_ = true;
    okListener_ = std::make_shared<MessageOkListener>(*this);
    restartBoot();
    // The version check goes out first; the page's textures and fonts load
    // while it is in flight, the background on a helper thread. Should the
    // check fail (no readable configuration), the first frame tries again
    // and shows the failure on the built page.
    page_.prefetch(helpers_);
    // The failure is dropped here: the state is still NEW, so the first frame's advance() runs
    // stepNew() again and shows its failure on the built page.
    if (fw::Status started = stepNew(); !started) started.ignore();
    page_.show(okListener_);
}

void ScreenClass::advance() {
    // Nothing moves before show(), and exceptions from a step are logged rather than ending the
    // frame.
    if (!shown_) return;
    try {
        shellHandler();
    } catch (const std::exception& error) {
        fw::Log::error("Error", error.what());
    }
}

void ScreenClass::render(float delta) {
    advance();
    records_.checkpoint(shellDir, std::chrono::steady_clock::now());
    LoadingPage::Frame frame;
    // This relies on the declared order of ShellStatus: every state before CHECK_STATUS counts as
    // checking the version.
    frame.checkingVersion =
        currentStatus.load(std::memory_order_acquire) < ShellStatus::CHECK_STATUS;
    // Unchanged files count as already done. If the server lists 100 files and 30 are planned, the
    // delta is 70, so progress starts at 70 of 100.
    frame.done = totalDownloadCount + totalDeltaDownloadCount;
    frame.total = totalShellFiles + totalDeltaShellFiles;
    frame.version = Version.value_or("");
    page_.render(delta, frame);
}

void ScreenClass::resize(int width, int height) { page_.resize(width, height); }

void ScreenClass::pause() { jsonObjecttoFile(); }

// Resuming starts a fresh pass from NEW.
void ScreenClass::resume() { restartBoot(); }

void ScreenClass::dispose() { page_.dispose(); }

std::unique_ptr<fw::Texture> ScreenClass::smoothTexture(const std::string& path) {
    return LoadingPage::smoothTexture(path);
}

void ScreenClass::errorDialog(const std::string& text) {
    fw::Log::log("Message", text);
    // If the message box is not built yet, the text is only logged.
    if (!page_.showText(text)) fw::Log::error("errorDialog", "the message box is not built yet");
}

// The player's OK on a message box restarts the boot and saves the records.
void ScreenClass::confirmMessage() {
    page_.hideText();
    restartBoot();
    jsonObjecttoFile();
}

void ScreenClass::restartBoot() {
    // With the counter and the wait reset, the next stepNew() checks the version at once.
    blankVersionAnswers_ = 0;
    nextVersionCheck_ = {};
    session_->beginPass();
    DownloadHosts::beginPass();
    // No keys until requestServerList() reads them, so resolved() is true in between.
    release_.beginPass({});
    listIn_ = false;
    // True until requestServerList() decides that a patch index will be requested.
    patchesIn_ = true;
    patches_.reset();
    patchPlan_.clear();
    setStatus(ShellStatus::NEW);
}

// --- The state machine -------------------------------------------------------

void ScreenClass::shellHandler() {
    // Steps through instant transitions in one frame, up to MAX_STEPS_AT_ONCE. It stops as soon as
    // a step leaves the state unchanged, which means that step is waiting for something.
    for (int steps = 0; steps < MAX_STEPS_AT_ONCE; ++steps) {
        const ShellStatus state = currentStatus.load(std::memory_order_acquire);
        fw::Log::error("<><><><>", std::string("currentStatus: ") + shellStatusName(state));
        // A failed step shows the generic "Error" and ends this frame's steps.
        if (fw::Status done = step(state); !done) {
            fw::Log::error("shellHandler", done.message());
            errorDialog("Error");
            return;
        }
        if (currentStatus.load(std::memory_order_acquire) == state) return;
    }
}
fw::Status ScreenClass::step(ShellStatus state) {
    switch (state) {
        case ShellStatus::NEW: return stepNew();
        case ShellStatus::WAIT_VER: return stepWaitVersion();
        // stepWaitVersion() enters RETRY before asking for the installed version, so a failure
        // there parks the machine here until OK restarts the boot.
        case ShellStatus::RETRY: return fw::Status::ok();
        case ShellStatus::GET_APK:
            // Both application-update states fail without host services.
            if (shellInfo.iActionResolver == nullptr) return hostUpdate();
            shellInfo.iActionResolver->updateApp();
            setStatus(ShellStatus::WAIT_APK);
            return fw::Status::ok();
        case ShellStatus::WAIT_APK:
            if (shellInfo.iActionResolver == nullptr) return hostUpdate();
            // Polled every frame until the host reports that the update has finished.
            if (shellInfo.iActionResolver->finishUpdateApp()) {
                sendConfRequest = true;
                setStatus(ShellStatus::LOAD_CONFIG);
            }
            return fw::Status::ok();
        case ShellStatus::GET_DESK:
            setStatus(ShellStatus::WAIT_DESK);
            return fw::Status::ok();
        case ShellStatus::GET_IOS:
            // The flag makes updateApp() run once; after that the machine stays in GET_IOS.
            if (iosUpdateApp) {
                if (shellInfo.iActionResolver == nullptr) return hostUpdate();
                shellInfo.iActionResolver->updateApp();
                iosUpdateApp = false;
            }
            return fw::Status::ok();
        case ShellStatus::WAIT_DESK:
            // Nothing leaves WAIT_DESK here: the desktop cannot update itself, so the outdated
            // message stays up.
            errorDialog(kOutdatedMessage);
            return fw::Status::ok();
        case ShellStatus::LOAD_CONFIG: return stepLoadConfig();
        case ShellStatus::GET_DOWNLOAD_LIST:
            // Waits until the server's list is on disk; the old copy was deleted when it was
            // requested.
            if (!fw::FileHandle::absolute(shellTmpDir).exists()) return fw::Status::ok();
            // PROCESSING is entered first, so a refused release or an unreadable list leaves the
            // machine idle there until OK restarts it.
            setStatus(ShellStatus::PROCESSING);
            return getShellFilesList();
        case ShellStatus::START_DOWNLOAD:
            downloadShellFiles();
            setStatus(ShellStatus::CHECK_STATUS);
            return fw::Status::ok();
        case ShellStatus::CHECK_STATUS:
            // totalDownloadCount rises in moduleFileArrived() as each planned file is accepted.
            if (totalShellFiles == totalDownloadCount) {
                setStatus(ShellStatus::COMPLETED);
                fw::Log::log("Completed", "Going toCompleted Case");
            }
            return fw::Status::ok();
        case ShellStatus::PROCESSING: return fw::Status::ok();
        case ShellStatus::COMPLETED:
            records_.swapLists(bReplaceCheckSum, shellDir, shellTmpDir);
            // Runs only after the lists are swapped, so the release is recorded for a pass that
            // completed.
            release_.record(releaseRecord());
            // Part files of a killed run, or of downloads that ended without
            // a result, would otherwise stay for good.
            helpers_.start([dir = commonDir] { PartFiles::sweep(dir); });
            setStatus(ShellStatus::EXIT);
            return fw::Status::ok();
        case ShellStatus::EXIT:
            loadPluginLobby();
            return fw::Status::ok();
    }
    return fw::Status::ok();
}

fw::Status ScreenClass::hostUpdate() {
    return fw::Status::failure("no host services to update the application");
}

fw::Status ScreenClass::stepNew() {
    // Holds back a new version check until the back-off after a blank answer has passed.
    if (std::chrono::steady_clock::now() < nextVersionCheck_) return fw::Status::ok();
    fw::Log::log("NEW", "Start");
    KR_TRY_ASSIGN(BasedConfigs configs, readConfig());
    basedConfigs = std::make_shared<BasedConfigs>(std::move(configs));
    if (!basedConfigs->versionCheckRequestURL) {
        return fw::Status::failure(fw::ErrorKind::Invalid,
                                   "config.json: no versionCheckRequestURL");
    }
    configloader = VersionCheckLoader::create(*basedConfigs->versionCheckRequestURL, session_,
                                              session_->currentPass());
    setStatus(ShellStatus::WAIT_VER);
    return fw::Status::ok();
}

fw::Result<std::string> ScreenClass::launcherVersion() const {
    // iOS and desktop compare against the built-in version; other platforms ask the host for the
    // installed package's version.
    if (platform() != Platform::Other) return std::string(BaseShellConstants::VERSION);
    if (shellInfo.iActionResolver == nullptr) {
        return fw::Result<std::string>::failure("no host services to give the installed version");
    }
    std::optional<std::string> installed = shellInfo.iActionResolver->getAPKVersion();
    if (!installed) {
        return fw::Result<std::string>::failure(fw::ErrorKind::NotFound,
                                                "the host gives no installed version");
    }
    return std::move(*installed);
}

fw::Status ScreenClass::stepWaitVersion() {
    // Waits for a 200 answer; a failed check is shown when fold() receives its VersionCheck
    // result.
    if (!configloader || configloader->getStatusCode() != 200) return fw::Status::ok();
    const std::string& answer = configloader->resultAsString;
    if (isBlank(answer)) {
        // A server that answers blank is asked again, but not at frame rate.
        const auto doubled = VERSION_RETRY_FIRST * (1LL << std::min(blankVersionAnswers_, 8));
        const auto delay = std::min<std::chrono::milliseconds>(doubled, VERSION_RETRY_CAP);
        // The wait is drawn from the upper half of the delay, so devices that got blank answers
        // together do not all ask again at once.
        std::uniform_int_distribution<std::int64_t> upperHalf(delay.count() / 2, delay.count());
        thread_local std::minstd_rand random{std::random_device{}()};
        ++blankVersionAnswers_;
        nextVersionCheck_ =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(upperHalf(random));
        // The log gives the upper bound of the range, not the wait that was drawn.
        fw::Log::log("NEW", "blank version answer; asking again in " +
                                std::to_string(upperHalf.max()) + " ms at most");
        setStatus(ShellStatus::NEW);
        return fw::Status::ok();
    }
    blankVersionAnswers_ = 0;
    // Entered before launcherVersion() can fail; see the RETRY case.
    setStatus(ShellStatus::RETRY);
    KR_TRY_ASSIGN(const std::string version, launcherVersion());
    Version = version;
    fw::Log::error("<><><><>", "Version: " + version + " == configloader: " + answer);

    // Compared exactly as received: no trimming, letter case counts.
    if (version == answer) {
        sendConfRequest = true;
        setStatus(ShellStatus::LOAD_CONFIG);
        return fw::Status::ok();
    }
    // A version mismatch sends each platform down its own update path.
    switch (platform()) {
        case Platform::iOS:
            iosUpdateApp = true;
            setStatus(ShellStatus::GET_IOS);
            break;
        case Platform::Desktop: setStatus(ShellStatus::GET_DESK); break;
        case Platform::Other: setStatus(ShellStatus::GET_APK); break;
    }
    return fw::Status::ok();
}

fw::Status ScreenClass::stepLoadConfig() {
    // The flag makes the query-text request go out once per entry into LOAD_CONFIG. The state then
    // stays here until planWhenAllIn() moves it on.
    if (!sendConfRequest) return fw::Status::ok();
    sendConfRequest = false;
    if (!basedConfigs || !basedConfigs->QueryStringRequestURL) {
        return fw::Status::failure(fw::ErrorKind::Invalid, "config.json: no QueryStringRequestURL");
    }
    QueryStringListener::create(FileHandler::GetQueryStringUrl(*basedConfigs->QueryStringRequestURL),
                                session_, session_->currentPass());
    return fw::Status::ok();
}

void ScreenClass::getConfig() {
    // Any failure to request the list shows the generic "Error".
    if (fw::Status requested = requestServerList(); !requested) {
        fw::Log::error("getConfig", requested.message());
        errorDialog("Error");
    }
}

fw::Status ScreenClass::requestServerList() {
    KR_TRY_ASSIGN(BasedConfigs configs, readConfig());
    basedConfigs = std::make_shared<BasedConfigs>(std::move(configs));
    if (!basedConfigs->packageDownloadURL) {
        return fw::Status::failure(fw::ErrorKind::Invalid, "config.json: no packageDownloadURL");
    }
    // For example, packageDownloadURL + servShellFolder + the brand folder +
    // "/configs/shell_file.json".
    const std::string url =
        RequestSettings::shellFolderUrl(*basedConfigs->packageDownloadURL, servShellFolder) +
        "configs/shell_file.json";
    fw::Log::log("Config.json", "Loaded");

    // An old list must never be taken for the new one.
    if (const fw::FileHandle old = fw::FileHandle::absolute(shellTmpDir); old.exists()) {
        old.deleteFile();
    }
    fw::Log::error("<><><><>", "getConfig() remote: " + url);
    fw::Log::error("<><><><>", "getConfig() local: " + shellTmpDir);

    const fw::Settings settings = fw::Settings::get();
    // An envelope is requested only when the settings give release keys.
    release_.beginPass(settings.releasePublicKeys());
    listIn_ = false;
    patches_.reset();
    patchPlan_.clear();
    // A first run has no version on the device to patch from.
    const bool withPatches =
        settings.maxPatchBytesOrDefault() > 0 && fw::FileHandle::absolute(shellDir).exists();
    patchesIn_ = !withPatches;
    const std::string indexUrl =
        RequestSettings::shellFolderUrl(*basedConfigs->packageDownloadURL, servShellFolder) +
        PatchIndex::INDEX_FILE;
    // Everything the helper needs is captured by value, so the helper thread touches no member of
    // the screen. The list loader comes back through session->post, tagged with this pass.
    helpers_.start([session = session_, pass = session_->currentPass(), url, target = shellTmpDir,
                    envelope = release_.required(), withPatches, indexUrl,
                    indexTarget = commonDir + PatchIndex::INDEX_FILE] {
        auto loader = ShellListLoader::create(FileHandler::Generate(url), target, session, pass);
        if (envelope) {
            // The envelope is fetched from the list's URL plus SUFFIX and stored beside the list
            // at the same suffix.
            CompanionFileLoader::create({BootResult::Source::ReleaseEnvelope, "envelope",
                                         ReleaseCheck::MAX_ENVELOPE_BYTES, nullptr},
                                        FileHandler::Generate(url + ReleaseEnvelope::SUFFIX),
                                        target + ReleaseEnvelope::SUFFIX, session, pass);
        }
        if (withPatches) {
            CompanionFileLoader::create(patchIndexKind(), FileHandler::Generate(indexUrl),
                                        indexTarget, session, pass);
        }
        session->post(pass, [loader](ScreenClass& screen) { screen.shellLoader = loader; });
    });
    return fw::Status::ok();
}

// --- Lists ---------------------------------------------------------------------

fw::Status ScreenClass::getShellFilesList() {
    // Unix seconds, for the envelope's clock check.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // A refused release deletes the server's list. Network shows the list's failure message,
    // NoSpace shows the storage message, and otherwise ReleaseCheck chooses between the unsigned
    // and unverified messages.
    if (fw::Status verified = release_.verify(shellTmpDir, releaseRecord(), now); !verified) {
        // Nothing of a release that is not trusted is planned or kept.
        fw::Log::error("ReleaseCheck", verified.message());
        fw::FileHandle::absolute(shellTmpDir).deleteFile();
        errorDialog(verified.kind() == fw::ErrorKind::Network
                        ? ShellListLoader::FAILED_MESSAGE
                        : messageFor(verified, ReleaseCheck::messageFor(verified)));
        return fw::Status::ok();
    }
    totalDownloadCount = 0;
    // An empty plan, so when the server's list is not newer, nothing is downloaded and the pass
    // completes.
    fileStore.emplace();

    // Each list is read once, its date with its entries, by one reader.
    ShellListReader reader;
    std::optional<ShellList> stored;
    if (fw::FileHandle::absolute(shellDir).exists()) {
        auto list = reader.read(shellDir);
        if (!list) {
            // It would fail every later pass the same way: drop it, so that
            // the next pass plans the whole server list.
            fw::FileHandle::absolute(shellDir).deleteFile();
            fw::Log::error("getShellFilesList", "unreadable stored list deleted: " + list.error());
            return list.status();
        }
        stored = std::move(*list);
        // The stored entries start the new record; accepted downloads are appended to it.
        downloadedFiles = stored->files;
    }

    auto remote = reader.read(shellTmpDir, fw::Settings::get().maxListBytesOrDefault());
    if (!remote) {
        fw::Log::error("getShellFilesList", remote.error());
        return remote.status();
    }
    const auto remoteSize = static_cast<std::int32_t>(remote->files.size());
    fw::Log::log("getShellFilesList", "fileStoreRemote size : " + std::to_string(remoteSize));

    if (stored) {
        // The result of comparing the two dates decides both whether a plan is made and what
        // swapLists() is told at COMPLETED.
        bReplaceCheckSum = FileHandler::CompareDates(stored->date, remote->date);
        if (bReplaceCheckSum) {
            // The plan comes from the stored and server entries, through generateDownloadListAL().
            fileStore = ShellFiles::generateDownloadListAL(stored->files, remote->files);
        }
    } else {
        // A first run plans every file on the server's list.
        bReplaceCheckSum = true;
        fileStore = std::move(remote->files);
    }

    planPatches(stored ? &stored->files : nullptr);

    if (fileStore && !fileStore->empty()) {
        totalShellFiles = static_cast<std::int32_t>(fileStore->size());
        fw::Log::log("getShellFilesList", "fileStore size: " + std::to_string(totalShellFiles));
        setStatus(ShellStatus::START_DOWNLOAD);
        if (stored) {
            // Example: 120 files on the server and 20 planned give a delta of 100, counted as done
            // from the start.
            totalDeltaShellFiles = remoteSize - totalShellFiles;
            totalDeltaDownloadCount = totalDeltaShellFiles;
        }
    } else {
        totalShellFiles = 0;
        // Nothing to download, so the pass goes straight to swapping the lists.
        setStatus(ShellStatus::COMPLETED);
    }
    fw::Log::debug("getShellFilesList", "Finish generating shell download List");
    return fw::Status::ok();
}

void ScreenClass::planPatches(const std::vector<PackageFiles>* stored) {
    patchPlan_.clear();
    // No patches for a first run, a pass without an index, or a pass without a plan.
    if (!patches_ || stored == nullptr || !fileStore) return;
    // Indexed by name without copying the names: planning 100,000 files
    // builds this on the render thread.
    std::unordered_map<std::string_view, const std::string*> onDevice;
    onDevice.reserve(stored->size());
    for (const PackageFiles& record : *stored) {
        // Entries with no checksum cannot be patched from.
        if (record.checksum) onDevice.emplace(record.fileName, &*record.checksum);
    }
    for (const PackageFiles& entry : *fileStore) {
        const auto known = onDevice.find(entry.fileName);
        if (known == onDevice.end()) continue;
        // A planned file gets a patch only when it is on the device and the index has one for its
        // on-device checksum.
        if (const PatchEntry* patch = patches_->find(entry.fileName, *known->second)) {
            patchPlan_.emplace(entry.fileName, *patch);
        }
    }
    if (!patchPlan_.empty()) {
        fw::Log::log("Patch", std::to_string(patchPlan_.size()) + " of " +
                                  std::to_string(fileStore->size()) +
                                  " planned files have a patch");
    }
}

void ScreenClass::jsonObjecttoFile() { records_.save(shellDir); }

// --- Downloads -------------------------------------------------------------------

void ScreenClass::downloadShellFiles() {
    fw::Log::log("ScreenClass", "downloadShellFiles");
    // Without a plan or a server, nothing is started, and the caller still moves on to
    // CHECK_STATUS.
    if (!fileStore || !basedConfigs || !basedConfigs->packageDownloadURL) {
        fw::Log::error("downloadShellFiles", "no plan or no download server");
        return;
    }
    batches_.start(
        *fileStore,
        RequestSettings::shellFolderUrl(*basedConfigs->packageDownloadURL, servShellFolder),
        commonDir, randomQueryString, session_, session_->currentPass(),
        release_.acceptedFiles() != nullptr, patchPlan_,
        static_cast<std::uint64_t>(
            std::max<std::int64_t>(0, fw::Settings::get().maxPatchBytesOrDefault())));
}

// --- Results of other threads ----------------------------------------------------

void ScreenClass::fold(const BootResult& result) {
    switch (result.source) {
        case BootResult::Source::VersionCheck:
            // Only failures are handled here; stepWaitVersion() polls the loader for a successful
            // answer.
            if (!result.status) errorDialog(VersionCheckLoader::FAILED_MESSAGE);
            return;
        case BootResult::Source::QueryText:
            if (result.text) {
                randomQueryString = RequestSettings::queryText(*result.text);
                if (*randomQueryString != *result.text) {
                    fw::Log::log("QueryStringListener",
                                 "the query text is trimmed and encoded for URLs: \"" +
                                     *randomQueryString + "\"");
                }
            }
            // The server list is requested even when no query text came back.
            getConfig();
            return;
        case BootResult::Source::ServerList: serverListArrived(result); return;
        case BootResult::Source::ReleaseEnvelope:
            release_.arrived(result);
            planWhenAllIn();
            return;
        case BootResult::Source::PatchIndex:
            patchIndexArrived(result);
            return;
        case BootResult::Source::ModuleFile: moduleFileArrived(result); return;
        case BootResult::Source::LobbyCheck: lobbyChecked(result); return;
    }
}

std::string ScreenClass::messageFor(const fw::Status& why, const std::string& otherwise) {
    // Running out of storage gets its own message, whatever the step that failed.
    return why.kind() == fw::ErrorKind::NoSpace ? OUT_OF_STORAGE_MESSAGE : otherwise;
}

void ScreenClass::serverListArrived(const BootResult& result) {
    if (!result.status) {
        // A list over the size limit is refused like any list that cannot
        // be used.
        const bool refused = result.status.kind() == fw::ErrorKind::Invalid;
        errorDialog(messageFor(result.status, refused ? "Error" : ShellListLoader::FAILED_MESSAGE));
        return;
    }
    // The list arrives at a part path and counts as in only once it has been moved to the stored
    // path.
    if (fw::Status moved = DownloadBatches::moveIntoPlace(result.partPath, result.storedPath);
        !moved) {
        fw::Log::error("ShellLoader", moved.message());
        errorDialog(messageFor(moved, ShellListLoader::FAILED_MESSAGE));
        return;
    }
    listIn_ = true;
    planWhenAllIn();
}

void ScreenClass::patchIndexArrived(const BootResult& result) {
    if (result.status) {
        // A failed index is not fatal: the pass goes on without patches.
        patches_ = result.patches;
        fw::Log::log("Patch",
                     "index: " + std::to_string(patches_ ? patches_->size() : 0) + " patches");
    } else {
        // Patches only save bytes: without them every file comes whole.
        fw::Log::log("Patch", "no patches in this pass: " + result.status.message());
    }
    // Set on success and on failure alike, so the plan never waits on a missing index.
    patchesIn_ = true;
    planWhenAllIn();
}

void ScreenClass::planWhenAllIn() {
    // All three must be in. The compare-and-swap moves the machine only from LOAD_CONFIG, so a
    // result that lands in any other state changes nothing.
    if (!listIn_ || !patchesIn_ || !release_.resolved()) return;
    ShellStatus expected = ShellStatus::LOAD_CONFIG;
    currentStatus.compare_exchange_strong(expected, ShellStatus::GET_DOWNLOAD_LIST,
                                          std::memory_order_acq_rel);
}

void ScreenClass::moduleFileArrived(const BootResult& result) {
    if (!result.status) {
        errorDialog(messageFor(result.status, ShellFileLoader::failedMessage(result.localPath)));
        return;
    }
    // Each accepted record counts toward CHECK_STATUS. A file that is missing or does not match,
    // when a release was accepted, shows a message instead.
    DownloadBatches::Accepted accepted = DownloadBatches::accept(result, release_.acceptedFiles());
    for (PackageFiles& record : accepted.records) {
        totalDownloadCount += 1;
        downloadedFiles.push_back(std::move(record));
    }
    if (!accepted.records.empty()) records_.added();
    if (accepted.missing) {
        errorDialog(messageFor(accepted.failure, ShellFileLoader::failedMessage(result.localPath)));
    }
}

// --- The lobby module ----------------------------------------------------------

void ScreenClass::loadPluginLobby() {
    // The lobby module's digest is checked against the accepted release before it is loaded.
    lobby_.check(absoluteDir, shellDir, release_.acceptedFiles());
}

void ScreenClass::lobbyChecked(const BootResult& result) {
    // Null until the check has a lobby to show. weak_from_this() requires the screen to be owned
    // by a shared_ptr; otherwise the lock gives null.
    std::shared_ptr<fw::Screen> lobby = lobby_.checked(result, shellDir);
    if (!lobby) return;
    lobby_.handOver(weak_from_this().lock(), std::move(lobby));
}

// --- Diagnostics -----------------------------------------------------------------

std::unique_ptr<nlohmann::ordered_json> ScreenClass::JSONParse(const std::string& text) {
    // These diagnostics only forward to BootDiagnostics; checkDirectory() passes in the platform's
    // commonDir.
    return BootDiagnostics::JSONParse(text);
}

fw::Result<std::optional<std::vector<std::string>>> ScreenClass::getIPfromURL(
    const std::string& host) {
    return BootDiagnostics::getIPfromURL(host);
}

void ScreenClass::checkDirectory() { BootDiagnostics::checkDirectory(commonDir); }
