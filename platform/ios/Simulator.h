// The simulated iOS device that the stand-in UIKit and Foundation classes of
// this folder run on. krshell builds and tests on Linux; this folder is a
// small stand-in for the few platform calls the launcher makes, written from
// what the launcher expects of them. It is not the platform.
//
// The device has one application sandbox, a folder on the host machine:
//
//   <root>/Documents             NSFileManager's documents directory
//   <root>/Library               NSFileManager's library directory
//   <root>/Library/Preferences   NSUserDefaults and the framework's stores
//   <root>/Library/Caches        NSFileManager's caches directory
//
// The root is ~/.krshell/ios-sandbox unless a test chooses another. The
// screen settings decide how the framework application shows its frames
// when UIApplicationMain runs it (a test runs it without graphics and for a
// few frames).
//
// Threads: every function is thread safe.
#pragma once

#include <cstdint>
#include <string>

#include "framework/gfx/Application.h"

namespace ios {

class Simulator {
public:
    static void setSandboxRoot(std::string path);
    static std::string sandboxRoot();
    // <root>/Library/Preferences.
    static std::string preferencesDir();

    static void setDisplayMode(fw::DisplayMode mode);
    static fw::DisplayMode displayMode();
    // Frames the application runs before it ends by itself (0: no limit).
    static void setMaxFrames(std::int64_t frames);
    static std::int64_t maxFrames();

    // Back to a fresh device: the application of an earlier run terminated
    // and released, default screen settings, every URL scheme openable, no
    // alert on screen, no URL opened, a vendor identifier available. The
    // sandbox root and its files are left as they are.
    static void reset();
};

}  // namespace ios
