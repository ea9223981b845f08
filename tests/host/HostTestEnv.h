// A fresh device for each host test: the working directory, the framework's
// preference stores and the simulated iOS sandbox all live in one temporary
// folder, and the download server's host is a fixed test value.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "framework/gfx/Application.h"
#include "host/ShellInfo.h"
#include "host/app/BaseScreen.h"
#include "tests/support/TempDir.h"

namespace krtest {

inline constexpr const char* kDownloadHost = "downloads.krshell.test";

class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // What a new process would see: stores and defaults are read from disk
    // again and the preference facade is back on "SHELL_PREF".
    void restartProcess();

    std::filesystem::path workDir() const { return temp_ / "work"; }
    std::filesystem::path prefsDir() const { return temp_ / "prefs"; }
    std::filesystem::path sandboxDir() const { return temp_ / "sandbox"; }

    TempDir temp_;

private:
    std::filesystem::path previousDir_;
    int previousLogLevel_ = 0;
};

// One desktop run of the launcher, as the desktop host starts it, driven by
// hand: a ShellInfo at its initial values, the root game object and a
// started framework application of `type` without graphics.
struct DesktopRun {
    explicit DesktopRun(fw::ApplicationType type = fw::ApplicationType::Desktop);

    ShellInfo shellInfo;
    std::shared_ptr<BaseScreen> game;
    std::unique_ptr<fw::Application> application;
};

}  // namespace krtest
