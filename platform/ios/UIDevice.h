// Stand-in for UIKit's UIDevice on the simulated iOS device (see
// Simulator.h). Only what the launcher uses.
//
// identifierForVendor is a UUID kept per installation: it is created on the
// first request and stored in the sandbox (<root>/Library/
// ".identifierForVendor"), so it stays the same across runs until the
// sandbox is removed, and a new sandbox gives a new one. The platform may
// give none (for example right after a restart, before the device is
// unlocked); a test simulates that with setIdentifierForVendorAvailable.
//
// Threads: every operation is thread safe.
#pragma once

#include <mutex>
#include <optional>

#include "framework/core/ThreadAnnotations.h"
#include "platform/ios/NSUUID.h"

namespace ios {

class UIDevice {
public:
    static UIDevice& currentDevice();

    std::optional<NSUUID> identifierForVendor() EXCLUDES(mutex_);

    // Simulator control: whether the platform gives an identifier.
    void setIdentifierForVendorAvailable(bool available) EXCLUDES(mutex_);

private:
    fw::Mutex mutex_;
    bool available_ GUARDED_BY(mutex_) = true;
};

}  // namespace ios
