// Work of another thread reaches the loading screen only while its pass is
// current and the screen is alive.
#include <gtest/gtest.h>

#include <thread>

#include "boot/BootSession.h"
#include "tests/boot/BootFixture.h"

namespace boottest {
namespace {

class BootSessionTest : public BootTest {
protected:
    void postCounting(std::uint64_t pass) {
        std::thread([this, session = screen().session(), pass] {
            session->post(
                pass, [this](ScreenClass&) { ++ran; }, [this] { ++discarded; });
        }).join();
    }
    int ran = 0;
    int discarded = 0;
};

TEST_F(BootSessionTest, TasksOfAnEarlierPassAreDiscarded) {
    startApp(fw::ApplicationType::iOS);
    const std::uint64_t first = screen().session()->currentPass();
    postCounting(first);
    postCounting(first);
    screen().restartBoot();  // what OK and resume do
    EXPECT_EQ(screen().session()->currentPass(), first + 1);
    postCounting(first + 1);
    screen().currentStatus = ShellStatus::RETRY;
    frame();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(discarded, 2);
}

TEST_F(BootSessionTest, TasksForAScreenThatIsGoneAreDiscarded) {
    startApp(fw::ApplicationType::iOS);
    auto session = screen().session();
    const std::uint64_t pass = session->currentPass();
    game_->setScreen(nullptr);
    screen_.reset();
    session->post(pass, [this](ScreenClass&) { ++ran; }, [this] { ++discarded; });
    frame();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(discarded, 1);
}

}  // namespace
}  // namespace boottest
