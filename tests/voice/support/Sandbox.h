// A fresh simulated iOS sandbox per test: the user defaults and the
// keychain live in a temporary folder, and the user defaults are read from
// it anew.
#pragma once

#include <gtest/gtest.h>

#include "platform/ios/NSUserDefaults.h"
#include "platform/ios/Simulator.h"
#include "tests/support/TempDir.h"

namespace krtest {

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ios::Simulator::setSandboxRoot(sandbox_.str());
        ios::NSUserDefaults::resetStandardUserDefaults();
    }
    void TearDown() override { ios::NSUserDefaults::resetStandardUserDefaults(); }

    // What the next process would see.
    static ios::NSUserDefaults& reopenedDefaults() {
        ios::NSUserDefaults::resetStandardUserDefaults();
        return ios::NSUserDefaults::standardUserDefaults();
    }

    TempDir sandbox_;
};

}  // namespace krtest
