// The record that the host, the boot and every loaded module share.
//
// The host application creates exactly one ShellInfo and keeps it until the
// process ends; the root game object, the loading screen and every module
// hold a reference to that same record. It is a plain record: the launcher
// sets gameObj, gameUrl and iActionResolver; the other fields are slots that
// modules use among themselves. A missing value is "none": a null pointer or
// an empty optional, tested before use.
//
// Threads: render thread only, like the modules that use it.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace fw {
class Game;
class Screen;
}  // namespace fw

class ActionResolverInterface;
class Communicator;

struct ShellInfo {
    // The framework's game object (the root game object): modules make their
    // screens current through it.
    std::shared_ptr<fw::Game> gameObj;
    // iOS: the writable storage root, ending in "/"; none on the desktop.
    std::optional<std::string> gameUrl;
    // The host services; not owned (the host application or the root game
    // object, both alive until the process ends).
    ActionResolverInterface* iActionResolver = nullptr;
    // Slots for modules; the launcher never writes them.
    std::shared_ptr<Communicator> communicator;
    std::optional<std::string> authenticationToken;
    std::optional<std::string> persistenceToken;
    double creditBalance = 0;
    float IdleSessionTimeout = 90;
    std::shared_ptr<fw::Screen> screenObj;
};
