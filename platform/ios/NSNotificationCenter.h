// Stand-in for Foundation's NSNotificationCenter on the simulated iOS device
// (see Simulator.h): observers by notification name, called on the thread
// that posts, in the order in which they were added. Only what the launcher
// uses.
//
// Threads: any thread may add, remove and post. An observer runs without the
// center's lock held, so it may post, add or remove; an observer removed
// while another thread is posting may still receive that one notification.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/ThreadAnnotations.h"

namespace ios {

struct NSNotification {
    std::string name;
    std::any object;  // empty: no object
};

class NSNotificationCenter {
public:
    using Block = std::function<void(const NSNotification&)>;
    using ObserverToken = std::uint64_t;

    static NSNotificationCenter& defaultCenter();

    // Calls `block` for every notification named `name`; no name: for every
    // notification. The token removes the observer.
    ObserverToken addObserverForName(std::optional<std::string> name, Block block) EXCLUDES(mutex_);
    void removeObserver(ObserverToken token) EXCLUDES(mutex_);

    void postNotificationName(const std::string& name, std::any object = {});

private:
    struct Observer {
        ObserverToken token;
        std::optional<std::string> name;
        std::shared_ptr<Block> block;
    };

    fw::Mutex mutex_;
    ObserverToken nextToken_ GUARDED_BY(mutex_) = 1;
    std::vector<Observer> observers_ GUARDED_BY(mutex_);
};

}  // namespace ios
