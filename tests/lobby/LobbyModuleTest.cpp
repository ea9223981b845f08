// The example lobby module as the launcher meets it: built as a shared
// object, loaded through the desktop root game object's loadGame, made the
// current screen of an offscreen application, drawn and tapped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "framework/core/Files.h"
#include "framework/core/Preferences.h"
#include "framework/gfx/Application.h"
#include "framework/gfx/Game.h"
#include "framework/gfx/Graphics.h"
#include "framework/gfx/Input.h"
#include "framework/gfx/Pixmap.h"
#include "host/ShellInfo.h"
#include "host/app/BaseScreen.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

constexpr const char* kLobbyEntry = "com.game.corvina.LobbyScreen";

// Channels within 3 steps of 0xRRGGBB.
void expectColor(const fw::Pixmap& frame, int x, int yFromBottom, std::uint32_t rgb) {
    std::uint32_t pixel = frame.getPixel(x, frame.getHeight() - 1 - yFromBottom);
    for (int shift : {24, 16, 8}) {
        int got = static_cast<int>((pixel >> shift) & 0xFF);
        int want = static_cast<int>((rgb >> (shift - 8)) & 0xFF);
        EXPECT_NEAR(got, want, 3) << "at " << x << "," << yFromBottom << " pixel " << std::hex
                                  << pixel;
    }
}

class LobbyModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        fw::FileHandle::setAssetRoot(KRSHELL_ASSETS);
        fw::Preferences::setStorageDir((dir / "prefs").string());
        fw::ApplicationConfiguration config;
        config.display = fw::DisplayMode::Offscreen;
        application = std::make_unique<fw::Application>(game, config);
        application->start();
        // The desktop root game object as the module's host, without its boot.
        host = BaseScreen::make(shellInfo);
        shellInfo.iActionResolver = host.get();
        shellInfo.gameUrl = "/data/test/";
    }
    void TearDown() override {
        game.setScreen(nullptr);
        application->dispose();
        application.reset();
        fw::FileHandle::setAssetRoot("");
    }

    fw::Pixmap frame() {
        application->runFrame(1.0f / 60.0f);
        auto pixels = application->getGraphics()->readPixels();
        EXPECT_TRUE(pixels.isOk()) << pixels.error();
        return pixels.isOk() ? *pixels : fw::Pixmap();
    }

    krtest::TempDir dir;
    fw::Game game;
    std::unique_ptr<fw::Application> application;
    ShellInfo shellInfo;
    std::shared_ptr<BaseScreen> host;
};

TEST_F(LobbyModuleTest, BecomesLiveDrawsAndCountsTaps) {
    std::filesystem::path module = dir / "shell/classes/lobby_desktop.jar";
    std::filesystem::create_directories(module.parent_path());
    std::filesystem::copy_file(KRTEST_LOBBY_MODULE, module);

    krtest::LogCapture log;
    std::shared_ptr<fw::Screen> lobby = host->loadGame(module.string(), kLobbyEntry);
    ASSERT_NE(lobby, nullptr);
    EXPECT_TRUE(log.messages("Lobby").empty()) << "live before it is current";

    game.setScreen(lobby);
    EXPECT_EQ(log.messages("Lobby"), std::vector<std::string>{"Lobby is live"});

    fw::Pixmap shown = frame();
    ASSERT_EQ(shown.getWidth(), 800);
    expectColor(shown, 5, 5, 0x0F332E);      // background
    expectColor(shown, 310, 60, 0xF29E1A);   // the button
    // Text in the title line: some pixel there is far from the background.
    bool titleDrawn = false;
    for (int x = 340; x < 460 && !titleDrawn; ++x) {
        std::uint32_t p = shown.getPixel(x, 452 - 395);
        titleDrawn = ((p >> 24) & 0xFF) > 0x80 && ((p >> 16) & 0xFF) > 0x80;
    }
    EXPECT_TRUE(titleDrawn);

    // A tap on the button: pressed colour while held, one count on release.
    fw::InputProcessor* input = application->getInput().getInputProcessor();
    ASSERT_NE(input, nullptr);
    input->touchDown(310, 452 - 60, 0, 0);
    expectColor(frame(), 310, 60, 0xBF730D);
    input->touchUp(310, 452 - 60, 0, 0);
    expectColor(frame(), 310, 60, 0xF29E1A);
    input->touchDown(320, 452 - 70, 0, 0);
    input->touchUp(320, 452 - 70, 0, 0);
    // A touch that misses the button counts nothing.
    input->touchDown(20, 20, 0, 0);
    input->touchUp(20, 20, 0, 0);
    EXPECT_EQ(log.messages("Lobby"),
              (std::vector<std::string>{"Lobby is live", "tapped 1", "tapped 2"}));
}

}  // namespace
