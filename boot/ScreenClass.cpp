#include "boot/ScreenClass.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <map>
#include <system_error>

#include "Managers/PreferenceManager.h"
#include "boot/BasedConfigs.h"
#include "boot/BootSession.h"
#include "boot/CloseButtonListener.h"
#include "boot/MessageOkListener.h"
#include "boot/QueryStringListener.h"
#include "boot/ShellFileLoader.h"
#include "boot/ShellListLoader.h"
#include "boot/ThreadHandler.h"
#include "boot/VersionCheckLoader.h"
#include "filelist/ShellFiles.h"
#include "framework/core/Files.h"
#include "framework/core/Json.h"
#include "framework/core/Log.h"
#include "framework/core/Settings.h"
#include "framework/core/Text.h"
#include "framework/gfx/Actor.h"
#include "framework/gfx/Application.h"
#include "framework/gfx/BitmapFont.h"
#include "framework/gfx/Color.h"
#include "framework/gfx/FreeTypeFontGenerator.h"
#include "framework/gfx/Game.h"
#include "framework/gfx/Input.h"
#include "framework/gfx/OrthographicCamera.h"
#include "framework/gfx/ScreenUtils.h"
#include "framework/gfx/SpriteBatch.h"
#include "framework/gfx/Stage.h"
#include "framework/gfx/StretchViewport.h"
#include "framework/gfx/Texture.h"
#include "host/ActionResolverInterface.h"
#include "host/BaseShellConstants.h"
#include "util/BasePlatformResolver.h"
#include "util/FileHandler.h"
#include "view/BasedKRProgressBar.h"
#include "view/ShowMessage.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kOtherRoot = "/data/data/com.game.corvina/";
constexpr const char* kBrandFolder = "ORBITA";
constexpr const char* kOutdatedMessage = "Outdated game. Please update";
constexpr const char* kCheckingVersion = "Checking version ...";
constexpr const char* kFontFile = "shell/fonts/days.ttf";
// The suffix of the stored list while it is being replaced; not ".tmp",
// which is the server's list.
constexpr const char* kNewListSuffix = ".new";

std::atomic<std::int32_t> g_connectionTimeout{ScreenClass::CONNECTION_TIMEOUT};

enum class Platform { iOS, Desktop, Other };

Platform platform() {
    const fw::Application* app = fw::Application::current();
    if (app == nullptr) return Platform::Other;
    switch (app->getType()) {
        case fw::ApplicationType::iOS: return Platform::iOS;
        case fw::ApplicationType::Desktop: return Platform::Desktop;
        default: return Platform::Other;
    }
}

bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

fw::Result<BasedConfigs> readConfig() {
    return fw::json::readFile<BasedConfigs>(fw::FileHandle::internal(BasedConfigs::FILE_NAME),
                                            fw::json::Mapping::Strict);
}

// The stored-list format: {"files": [{"checksum": ..., "fileName": ...}, ...]},
// indented, without "date". Written to a temporary file and renamed over the
// list, so the list on disk is always whole.
fw::Status writeStoredList(const std::vector<PackageFiles>& files) {
    fw::json::Tree array = fw::json::Tree::array();
    for (const PackageFiles& file : files) {
        fw::json::Tree object = fw::json::Tree::object();
        object["checksum"] = file.checksum ? fw::json::Tree(*file.checksum) : fw::json::Tree();
        object["fileName"] = file.fileName;
        array.push_back(std::move(object));
    }
    fw::json::Tree root = fw::json::Tree::object();
    root["files"] = std::move(array);
    const std::string text = root.dump(2, ' ', false, fw::json::Tree::error_handler_t::replace);

    const fw::FileHandle temporary = fw::FileHandle::absolute(ScreenClass::shellDir + kNewListSuffix);
    if (fw::Status written = temporary.writeString(text, false); !written) return written;
    if (fw::Status renamed = temporary.renameTo(fw::FileHandle::absolute(ScreenClass::shellDir));
        !renamed) {
        temporary.deleteFile();
        return renamed;
    }
    return fw::Status::ok();
}

}  // namespace

struct ScreenClass::LobbyModule {
    std::string path;
    // Its name in the shell file lists.
    std::string listName;
    // Desktop: the host services' loadGame directly; else BasePlatformResolver.
    bool direct;
};

std::string ScreenClass::VOICE_SERVER;
std::string ScreenClass::USERNAME;
std::optional<std::string> ScreenClass::Version;
std::string ScreenClass::commonDir = std::string(kOtherRoot) + "shell/";
std::string ScreenClass::absoluteDir = kOtherRoot;
std::string ScreenClass::servShellFolder = "shell/";
std::string ScreenClass::shellDir = commonDir + "configs/shell_file.json";
std::string ScreenClass::shellTmpDir = commonDir + "configs/shell_file.json.tmp";

std::int32_t ScreenClass::connectionTimeout() { return g_connectionTimeout.load(); }

void ScreenClass::setConnectionTimeoutForTesting(std::int32_t milliseconds) {
    g_connectionTimeout.store(milliseconds > 0 ? milliseconds : CONNECTION_TIMEOUT);
}

ScreenClass::ScreenClass(ShellInfo& info) : shellInfo(info), session_(BootSession::create(*this)) {
    // A failed write is logged by the store; the boot goes on without it.
    PreferenceManager::writePreferenceString("BRAND", BasedConfigLoader::BRAND).ignore();
    if (!PreferenceManager::checkPref("lang")) {
        PreferenceManager::writePreferenceString("lang", BasedConfigLoader::DEFAULT_LANGUAGE)
            .ignore();
    }

    switch (platform()) {
        case Platform::iOS:
            if (!shellInfo.gameUrl) fw::Log::error("ScreenClass", "no storage root from the host");
            commonDir = shellInfo.gameUrl.value_or("") + "shell/";
            absoluteDir = shellInfo.gameUrl.value_or("");
            servShellFolder = "ishell/";
            break;
        case Platform::Desktop:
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
    VOICE_SERVER = fw::Settings::get().voiceServer.value_or("");
    Version.reset();

    fw::Log::setLevel(fw::LOG_DEBUG);
}

ScreenClass::~ScreenClass() {
    session_->detach();
    if (fw::Application* app = fw::Application::current();
        app != nullptr && stage && app->getInput().getInputProcessor() == stage.get()) {
        app->getInput().setInputProcessor(nullptr);
    }
    reapHelpers(true);
}

// --- Screen ------------------------------------------------------------------

void ScreenClass::show() {
    const fw::Application* app = fw::Application::current();
    const int width = app != nullptr ? app->getWidth() : SCREENWIDTH;
    const int height = app != nullptr ? app->getHeight() : SCREENHEIGHT;

    camera = std::make_unique<fw::OrthographicCamera>();
    camera->setToOrtho(false, static_cast<float>(width), static_cast<float>(height));
    viewport = std::make_unique<fw::StretchViewport>(static_cast<float>(SCREENWIDTH),
                                                     static_cast<float>(SCREENHEIGHT), *camera);
    viewport->apply();
    batch = std::make_unique<fw::SpriteBatch>();
    stage = std::make_unique<fw::Stage>(*viewport);
    resize(width, height);

    font = std::make_unique<fw::BitmapFont>();
    font->setColor(fw::Color::WHITE);
    font->setScale(1.0f, 1.0f);

    restartBoot();

    bgImage = smoothTexture("loading_page.png");

    closeTexture_ = smoothTexture("close-button.png");
    const float buttonWidth = static_cast<float>(closeTexture_->getWidth());
    const float buttonHeight = static_cast<float>(closeTexture_->getHeight());
    sprite = fw::Sprite(*closeTexture_);
    sprite.setPosition(SCREENWIDTH - buttonWidth + 20, SCREENHEIGHT - buttonHeight + 20);
    sprite.setOriginCenter();
    sprite.setScale(0.7f);

    // The touch area keeps the button's unscaled size: it is larger than the
    // drawn button and reaches beyond the right and top edges.
    actor = std::make_shared<fw::Actor>();
    actor->setName("close-button");
    actor->setBounds(sprite.getX(), sprite.getY(), buttonWidth, buttonHeight);
    actor->setTouchable(fw::Touchable::enabled);
    actor->addListener(std::make_shared<CloseButtonListener>());
    stage->addActor(actor);

    krProgressBar = std::make_unique<BasedKRProgressBar>(160.0f, 121.0f, 304.0f, 21.0f, 0, 0);
    showMessage = std::make_unique<ShowMessage>(*stage);
    okListener_ = std::make_shared<MessageOkListener>(*this);

    if (fw::Application* current = fw::Application::current()) {
        current->getInput().setInputProcessor(stage.get());
    }

    fw::FreeTypeFontGenerator generator(fw::FileHandle::internal(kFontFile));
    fw::FreeTypeFontParameter parameter;
    parameter.size = 17;
    parameter.color = fw::Color::valueOf("#FFE87F");
    parameter.borderColor = fw::Color::valueOf("#FFE87F");
    parameter.borderWidth = -1;
    parameter.minFilter = fw::TextureFilter::Nearest;
    parameter.magFilter = fw::TextureFilter::Linear;
    checkingVersionFont = generator.generateFont(parameter);
    generator.dispose();
}

void ScreenClass::render(float delta) {
    try {
        shellHandler();
    } catch (const std::exception& error) {
        fw::Log::error("Error", error.what());
    }

    fw::ScreenUtils::clear(0.0f, 0.0f, 0.0f, 1.0f);
    if (!camera || !batch) return;
    camera->update();
    batch->setProjectionMatrix(camera->combined);
    batch->begin();

    if (bgImage) {
        batch->draw(*bgImage, 0.0f, 0.0f, static_cast<float>(SCREENWIDTH),
                    static_cast<float>(SCREENHEIGHT));
    }
    if (closeTexture_) sprite.draw(*batch);

    if (currentStatus.load(std::memory_order_acquire) < ShellStatus::CHECK_STATUS) {
        const float alpha = getAlpha();
        if (checkingVersionFont) {
            const int backgroundWidth = bgImage ? bgImage->getWidth() : SCREENWIDTH;
            const int x = ((SCREENWIDTH - backgroundWidth / 2) / 2) + 40;
            checkingVersionFont->setColor(1.0f, 1.0f, 1.0f, alpha);
            checkingVersionFont->draw(*batch, kCheckingVersion, static_cast<float>(x), 106.0f);
            checkingVersionFont->setColor(fw::Color::WHITE);
        }
    }

    if (krProgressBar) {
        krProgressBar->drawProgressBar(*batch, checkingVersionFont.get(),
                                       totalDownloadCount + totalDeltaDownloadCount,
                                       totalShellFiles + totalDeltaShellFiles);
    }
    if (font) font->draw(*batch, "Version " + Version.value_or(""), 690.0f, 35.0f);
    if (showMessage && font && showMessage->message) showMessage->draw(*batch, *font);
    batch->end();

    if (stage) {
        stage->act(delta);
        stage->draw();
    }
}

void ScreenClass::resize(int width, int height) {
    if (!camera || !batch || !stage) return;
    camera->position.set(SCREENWIDTH / 2.0f, SCREENHEIGHT / 2.0f, 0.0f);
    camera->update();
    batch->setProjectionMatrix(camera->combined);
    stage->getViewport().update(width, height, true);
}

void ScreenClass::pause() { jsonObjecttoFile(); }

void ScreenClass::resume() { restartBoot(); }

void ScreenClass::dispose() {
    if (bgImage) bgImage->dispose();
    if (krProgressBar) krProgressBar->dispose();
    if (showMessage) showMessage->dispose();
    if (closeTexture_) closeTexture_->dispose();
    if (checkingVersionFont) checkingVersionFont->dispose();
    if (font) font->dispose();
    if (stage) stage->dispose();
    if (batch) batch->dispose();
}

std::unique_ptr<fw::Texture> ScreenClass::smoothTexture(const std::string& path) {
    auto texture = std::make_unique<fw::Texture>(fw::FileHandle::internal(path), true);
    texture->setFilter(fw::TextureFilter::Nearest, fw::TextureFilter::Linear);
    return texture;
}

float ScreenClass::getAlpha() {
    if (alphaValue > 1.0f) {
        alphaValue = 0.0f;
        return 0.0f;
    }
    alphaValue += 0.01f;
    return alphaValue;
}

void ScreenClass::errorDialog(const std::string& text) {
    fw::Log::log("Message", text);
    if (!showMessage || !stage) {
        fw::Log::error("errorDialog", "the message box is not built yet");
        return;
    }
    showMessage->setMessage(text);
    showMessage->setOkButtonListener(*stage, okListener_);
}

void ScreenClass::confirmMessage() {
    if (showMessage) showMessage->setMessage(std::nullopt);
    restartBoot();
    jsonObjecttoFile();
}

void ScreenClass::restartBoot() {
    session_->beginPass();
    setStatus(ShellStatus::NEW);
}

// --- The state machine -------------------------------------------------------

void ScreenClass::shellHandler() {
    const ShellStatus state = currentStatus.load(std::memory_order_acquire);
    fw::Log::error("<><><><>", std::string("currentStatus: ") + shellStatusName(state));
    if (fw::Status done = step(state); !done) {
        fw::Log::error("shellHandler", done.message());
        errorDialog("Error");
    }
}

fw::Status ScreenClass::step(ShellStatus state) {
    switch (state) {
        case ShellStatus::NEW: return stepNew();
        case ShellStatus::WAIT_VER: return stepWaitVersion();
        case ShellStatus::RETRY: return fw::Status::ok();
        case ShellStatus::GET_APK:
            if (shellInfo.iActionResolver == nullptr) return hostUpdate();
            shellInfo.iActionResolver->updateApp();
            setStatus(ShellStatus::WAIT_APK);
            return fw::Status::ok();
        case ShellStatus::WAIT_APK:
            if (shellInfo.iActionResolver == nullptr) return hostUpdate();
            if (shellInfo.iActionResolver->finishUpdateApp()) {
                sendConfRequest = true;
                setStatus(ShellStatus::LOAD_CONFIG);
            }
            return fw::Status::ok();
        case ShellStatus::GET_DESK:
            setStatus(ShellStatus::WAIT_DESK);
            return fw::Status::ok();
        case ShellStatus::GET_IOS:
            if (iosUpdateApp) {
                if (shellInfo.iActionResolver == nullptr) return hostUpdate();
                shellInfo.iActionResolver->updateApp();
                iosUpdateApp = false;
            }
            return fw::Status::ok();
        case ShellStatus::WAIT_DESK:
            errorDialog(kOutdatedMessage);
            return fw::Status::ok();
        case ShellStatus::LOAD_CONFIG: return stepLoadConfig();
        case ShellStatus::GET_DOWNLOAD_LIST:
            if (!fw::FileHandle::absolute(shellTmpDir).exists()) return fw::Status::ok();
            setStatus(ShellStatus::PROCESSING);
            return getShellFilesList();
        case ShellStatus::START_DOWNLOAD:
            downloadShellFiles();
            setStatus(ShellStatus::CHECK_STATUS);
            return fw::Status::ok();
        case ShellStatus::CHECK_STATUS:
            if (totalShellFiles == totalDownloadCount) {
                setStatus(ShellStatus::COMPLETED);
                fw::Log::log("Completed", "Going toCompleted Case");
            }
            return fw::Status::ok();
        case ShellStatus::PROCESSING: return fw::Status::ok();
        case ShellStatus::COMPLETED:
            swapLists();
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
    fw::Log::log("NEW", "Start");
    auto configs = readConfig();
    if (!configs) return configs.status();
    basedConfigs = std::make_shared<BasedConfigs>(std::move(*configs));
    if (!basedConfigs->versionCheckRequestURL) {
        return fw::Status::failure("config.json: no versionCheckRequestURL");
    }
    configloader = VersionCheckLoader::create(*basedConfigs->versionCheckRequestURL, session_,
                                              session_->currentPass());
    setStatus(ShellStatus::WAIT_VER);
    return fw::Status::ok();
}

fw::Status ScreenClass::launcherVersion(std::string& version) const {
    if (platform() != Platform::Other) {
        version = BaseShellConstants::VERSION;
        return fw::Status::ok();
    }
    if (shellInfo.iActionResolver == nullptr) {
        return fw::Status::failure("no host services to give the installed version");
    }
    std::optional<std::string> installed = shellInfo.iActionResolver->getAPKVersion();
    if (!installed) return fw::Status::failure("the host gives no installed version");
    version = *installed;
    return fw::Status::ok();
}

fw::Status ScreenClass::stepWaitVersion() {
    if (!configloader || configloader->getStatusCode() != 200) return fw::Status::ok();
    const std::string& answer = configloader->resultAsString;
    if (isBlank(answer)) {
        setStatus(ShellStatus::NEW);
        return fw::Status::ok();
    }
    setStatus(ShellStatus::RETRY);
    std::string version;
    if (fw::Status known = launcherVersion(version); !known) return known;
    Version = version;
    fw::Log::error("<><><><>", "Version: " + version + " == configloader: " + answer);

    // Compared exactly as received: no trimming, letter case counts.
    if (version == answer) {
        sendConfRequest = true;
        setStatus(ShellStatus::LOAD_CONFIG);
        return fw::Status::ok();
    }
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
    if (!sendConfRequest) return fw::Status::ok();
    sendConfRequest = false;
    if (!basedConfigs || !basedConfigs->QueryStringRequestURL) {
        return fw::Status::failure("config.json: no QueryStringRequestURL");
    }
    QueryStringListener::create(FileHandler::GetQueryStringUrl(*basedConfigs->QueryStringRequestURL),
                                session_, session_->currentPass());
    return fw::Status::ok();
}

void ScreenClass::getConfig() {
    auto configs = readConfig();
    if (!configs) {
        fw::Log::error("getConfig", configs.error());
        errorDialog("Error");
        return;
    }
    basedConfigs = std::make_shared<BasedConfigs>(std::move(*configs));
    if (!basedConfigs->packageDownloadURL) {
        fw::Log::error("getConfig", "config.json: no packageDownloadURL");
        errorDialog("Error");
        return;
    }
    const std::string url = *basedConfigs->packageDownloadURL + servShellFolder + kBrandFolder +
                            "/configs/shell_file.json";
    fw::Log::log("Config.json", "Loaded");

    // An old list must never be taken for the new one.
    if (const fw::FileHandle old = fw::FileHandle::absolute(shellTmpDir); old.exists()) {
        old.deleteFile();
    }
    fw::Log::error("<><><><>", "getConfig() remote: " + url);
    fw::Log::error("<><><><>", "getConfig() local: " + shellTmpDir);

    startHelper([session = session_, pass = session_->currentPass(), url, target = shellTmpDir] {
        auto loader = ShellListLoader::create(FileHandler::Generate(url), target, session, pass);
        session->post(pass, [loader](ScreenClass& screen) { screen.shellLoader = loader; });
    });
}

// --- Lists ---------------------------------------------------------------------

fw::Status ScreenClass::getShellFilesList() {
    totalDownloadCount = 0;
    fileStore.emplace();

    std::optional<std::vector<PackageFiles>> stored;
    if (fw::FileHandle::absolute(shellDir).exists()) {
        auto list = ShellFiles::getFilesListAL(shellDir);
        if (!list) {
            // It would fail every later pass the same way: drop it, so that
            // the next pass plans the whole server list.
            fw::FileHandle::absolute(shellDir).deleteFile();
            fw::Log::error("getShellFilesList", "unreadable stored list deleted: " + list.error());
            return list.status();
        }
        stored = std::move(*list);
        downloadedFiles = *stored;
    }

    auto remote = ShellFiles::getFilesListAL(shellTmpDir);
    if (!remote) {
        fw::Log::error("getShellFilesList", remote.error());
        return remote.status();
    }
    const auto remoteSize = static_cast<std::int32_t>(remote->size());
    fw::Log::log("getShellFilesList", "fileStoreRemote size : " + std::to_string(remoteSize));

    if (stored) {
        bReplaceCheckSum = FileHandler::Compare(shellDir, shellTmpDir);
        if (bReplaceCheckSum) fileStore = ShellFiles::generateDownloadListAL(*stored, *remote);
    } else {
        bReplaceCheckSum = true;
        fileStore = std::move(*remote);
    }

    if (fileStore && !fileStore->empty()) {
        totalShellFiles = static_cast<std::int32_t>(fileStore->size());
        fw::Log::log("getShellFilesList", "fileStore size: " + std::to_string(totalShellFiles));
        setStatus(ShellStatus::START_DOWNLOAD);
        if (stored) {
            totalDeltaShellFiles = remoteSize - totalShellFiles;
            totalDeltaDownloadCount = totalDeltaShellFiles;
        }
    } else {
        totalShellFiles = 0;
        setStatus(ShellStatus::COMPLETED);
    }
    fw::Log::debug("getShellFilesList", "Finish generating shell download List");
    return fw::Status::ok();
}

void ScreenClass::jsonObjecttoFile() {
    if (downloadedFiles.empty()) return;
    if (fw::Status written = writeStoredList(downloadedFiles); !written) {
        fw::Log::error("File error", written.message());
    }
    downloadedFiles = {};
}

void ScreenClass::swapLists() {
    fw::Log::log("Completed", "Completed Case");
    jsonObjecttoFile();

    const fw::FileHandle stored = fw::FileHandle::absolute(shellDir);
    const fw::FileHandle server = fw::FileHandle::absolute(shellTmpDir);
    if (bReplaceCheckSum) {
        if (stored.exists()) {
            fw::Log::log("Delete file", shellDir);
            // With the server's list at hand, the rename below replaces the
            // stored list in one step, so there is never a moment without one.
            if (!server.exists() && !stored.deleteFile()) {
                fw::Log::log("Exception file", "cannot delete " + shellDir);
            }
        }
        if (server.exists()) {
            fw::Log::log("Rename file", shellTmpDir);
            if (fw::Status renamed = server.renameTo(stored); !renamed) {
                fw::Log::log("Exception file", renamed.message());
            }
        }
    } else if (server.exists() && !server.deleteFile()) {
        fw::Log::log("Exception file", "cannot delete " + shellTmpDir);
    }
}

void ScreenClass::checkDirectory() {
    std::error_code error;
    const fs::path dir(commonDir);
    if (!fs::exists(dir, error)) {
        fw::Log::log("File non existing", commonDir + " is non existing");
    } else if (fs::is_directory(dir, error) && !fs::is_empty(dir, error)) {
        fw::Log::log("Path not empty", commonDir + " is not empty");
        ShellFiles::displayDirectoryContents(commonDir);
    } else {
        fw::Log::error("File empty", commonDir + " is empty");
    }
}

// --- Downloads -------------------------------------------------------------------

void ScreenClass::downloadShellFiles() {
    fw::Log::log("ScreenClass", "downloadShellFiles");
    if (!fileStore || !basedConfigs || !basedConfigs->packageDownloadURL) {
        fw::Log::error("downloadShellFiles", "no plan or no download server");
        return;
    }
    const std::string base = *basedConfigs->packageDownloadURL + servShellFolder + kBrandFolder + "/";

    // One download per distinct name: two plan entries with the same name
    // would otherwise write the same file at the same time.
    struct Slot {
        std::string url;
        std::string localPath;
        std::vector<PackageFiles> entries;
    };
    std::vector<Slot> slots;
    std::map<std::string, std::optional<std::size_t>> byName;
    for (const PackageFiles& entry : *fileStore) {
        const std::string url = base + entry.fileName;
        const std::string localPath = commonDir + entry.fileName;
        fw::Log::error("<><><><><>", "downloadShellFiles->remote: " + url);
        fw::Log::error("<><><><><>", "downloadShellFiles->local: " + localPath);

        if (auto known = byName.find(entry.fileName); known != byName.end()) {
            if (known->second) slots[*known->second].entries.push_back(entry);
            continue;
        }
        // The name comes from the network: it must name a file below the
        // shell directory and nothing else.
        auto inside = ShellFiles::resolveInside(commonDir, ShellLoader::replaceSpace(entry.fileName));
        if (!inside) {
            fw::Log::error("downloadShellFiles", inside.error());
            byName.emplace(entry.fileName, std::nullopt);
            errorDialog(ShellFileLoader::failedMessage(localPath));
            continue;
        }
        byName.emplace(entry.fileName, slots.size());
        slots.push_back(Slot{url, localPath, {entry}});
    }

    const std::size_t count = slots.size();
    const auto batchSize = [count](std::size_t done) {
        return std::min(static_cast<std::size_t>(maxThreadSize), count - done);
    };
    auto handler = std::make_shared<ThreadHandler>(batchSize(0), randomQueryString, session_,
                                                   session_->currentPass());
    std::size_t k = 0;
    for (std::size_t i = 1; i <= count; ++i) {
        Slot& slot = slots[i - 1];
        handler->_downloadDirectory[k] = std::move(slot.url);
        handler->_directory[k] = std::move(slot.localPath);
        handler->_files[k] = std::move(slot.entries);
        ++k;
        if (i % maxThreadSize == 0 || i == count) {
            fw::Log::debug("downloadShellFiles", "Thread start. ");
            startHelper([handler] { handler->run(); });
            fw::Log::debug("downloadShellFiles", "Thread end. ");
            handler = std::make_shared<ThreadHandler>(batchSize(i), randomQueryString, session_,
                                                      session_->currentPass());
            k = 0;
            fw::Log::debug("downloadShellFiles",
                           "_directory length : " + std::to_string(batchSize(i)));
        }
    }
}

// --- The lobby module ----------------------------------------------------------

std::optional<ScreenClass::LobbyModule> ScreenClass::lobbyModule() const {
    const fw::Application* app = fw::Application::current();
    if (app == nullptr) return std::nullopt;
    switch (app->getType()) {
        case fw::ApplicationType::iOS:
        case fw::ApplicationType::Android:
            return LobbyModule{absoluteDir + "shell/classes/lobby.jar", "classes/lobby.jar", false};
        case fw::ApplicationType::Desktop:
            return LobbyModule{absoluteDir + "shell/classes/lobby_desktop.jar",
                               "classes/lobby_desktop.jar", true};
        default: return std::nullopt;
    }
}

void ScreenClass::loadPluginLobby() {
    const std::optional<LobbyModule> lobby = lobbyModule();
    if (!lobby) return;
    const std::uint64_t pass = session_->currentPass();
    if (lobbyCheckPass_ == pass) return;  // a check is under way
    if (!fw::FileHandle::absolute(lobby->path).exists()) return;

    // The digest of a module of several megabytes takes longer than a frame:
    // it is computed on a thread of its own and its result posted back.
    lobbyCheckPass_ = pass;
    startHelper([session = session_, pass, lobby = *lobby, list = shellDir] {
        fw::Result<std::string> digest = ShellFiles::encrypt(lobby.path);
        fw::Result<std::vector<PackageFiles>> stored = ShellFiles::getFilesListAL(list);
        session->post(pass, [lobby, digest = std::move(digest),
                             stored = std::move(stored)](ScreenClass& screen) {
            screen.lobbyChecked(lobby, digest, stored);
        });
    });
}

void ScreenClass::lobbyChecked(const LobbyModule& lobby, const fw::Result<std::string>& digest,
                               const fw::Result<std::vector<PackageFiles>>& stored) {
    lobbyCheckPass_.reset();
    if (!digest) {
        fw::Log::error("loadPluginLobby", digest.error());
        return;
    }
    if (!stored) return;

    bool listed = false;
    bool verified = false;
    for (const PackageFiles& entry : *stored) {
        if (entry.fileName != lobby.listName) continue;
        listed = true;
        verified = verified || (entry.checksum && fw::equalsIgnoreCase(*entry.checksum, *digest));
    }
    if (!verified) {
        if (listed) {
            // A repeat cannot change the outcome: forget the entry, so that
            // the next boot downloads the module again, and tell the user.
            fw::Log::error("loadPluginLobby", lobby.path + " does not match its list entry");
            dropListEntry(*stored, lobby.listName);
            errorDialog(LOBBY_DAMAGED_MESSAGE);
        }
        return;
    }

    std::shared_ptr<fw::Screen> screen = loadLobby(lobby);
    if (!screen) return;
    fw::Log::log("Call plugin shell", "Plugin is invoked");
    handOver(std::move(screen));
}

std::shared_ptr<fw::Screen> ScreenClass::loadLobby(const LobbyModule& lobby) {
    if (!lobby.direct) return BasePlatformResolver::loadGame(shellInfo, lobby.path, LOBBY_ENTRY);
    if (shellInfo.iActionResolver == nullptr) {
        fw::Log::error("loadPluginLobby", "no host services to load the lobby");
        return nullptr;
    }
    return shellInfo.iActionResolver->loadGame(lobby.path, LOBBY_ENTRY);
}

void ScreenClass::dropListEntry(const std::vector<PackageFiles>& stored, const std::string& name) {
    std::vector<PackageFiles> kept;
    std::copy_if(stored.begin(), stored.end(), std::back_inserter(kept),
                 [&name](const PackageFiles& entry) { return entry.fileName != name; });
    if (fw::Status written = writeStoredList(kept); !written) {
        fw::Log::error("File error", written.message());
    }
}

void ScreenClass::handOver(std::shared_ptr<fw::Screen> lobby) {
    if (!shellInfo.gameObj) {
        fw::Log::error("loadPluginLobby", "no game object to show the lobby");
        return;
    }
    // Hidden, not disposed: the loading screen lives on until the process
    // ends, and its stage stays the input receiver until the lobby sets its
    // own.
    static std::shared_ptr<ScreenClass> handedOver;
    if (auto self = weak_from_this().lock()) handedOver = std::move(self);
    // The boot's own threads have posted their last results: none outlives
    // the hand-over.
    reapHelpers(true);
    shellInfo.gameObj->setScreen(std::move(lobby));
}

// --- Diagnostics -----------------------------------------------------------------

std::unique_ptr<nlohmann::ordered_json> ScreenClass::JSONParse(const std::string& text) {
    auto tree = fw::json::parse(text);
    if (!tree) {
        fw::Log::error("JSONParse", tree.error());
        return nullptr;
    }
    return std::make_unique<nlohmann::ordered_json>(std::move(*tree));
}

fw::Result<std::optional<std::vector<std::string>>> ScreenClass::getIPfromURL(
    const std::string& host) {
    using Addresses = std::optional<std::vector<std::string>>;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int error = getaddrinfo(host.c_str(), nullptr, &hints, &found); error != 0) {
        return fw::Result<Addresses>::failure(host + ": " + gai_strerror(error));
    }
    std::vector<std::string> addresses;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (a->ai_family == AF_INET) {
            raw = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        } else if (a->ai_family == AF_INET6) {
            raw = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
        }
        if (raw != nullptr && inet_ntop(a->ai_family, raw, text, sizeof text) != nullptr) {
            addresses.emplace_back(text);
        }
    }
    freeaddrinfo(found);
    if (addresses.empty()) return Addresses{};
    return Addresses{std::move(addresses)};
}

// --- Helper threads --------------------------------------------------------------

void ScreenClass::startHelper(std::function<void()> work) {
    reapHelpers(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), done] {
        work();
        done->store(true, std::memory_order_release);
    });
    helpers_.push_back(HelperThread{std::move(thread), std::move(done)});
}

void ScreenClass::reapHelpers(bool all) {
    std::erase_if(helpers_, [all](HelperThread& helper) {
        if (!all && !helper.done->load(std::memory_order_acquire)) return false;
        if (helper.thread.joinable()) helper.thread.join();
        return true;
    });
}
