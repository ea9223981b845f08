/*
 * Keeps observers in a vector under one mutex. Posting copies the matching blocks' shared pointers
 * under the lock and runs them after releasing it, which keeps each block alive even if its
 * observer is removed mid-post.
 */
#include "platform/ios/NSNotificationCenter.h"

#include <algorithm>

#include "framework/core/ThreadAnnotations.h"

namespace ios {

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
    // Kept until the process ends, like the platform's.
    static NSNotificationCenter* center = new NSNotificationCenter();
    return *center;
}

NSNotificationCenter::ObserverToken NSNotificationCenter::addObserverForName(
    std::optional<std::string> name, Block block) {
    fw::MutexLock lock(mutex_);
    // Tokens count up from 1, one per observer added.
    const ObserverToken token = nextToken_++;
    observers_.push_back({token, std::move(name), std::make_shared<Block>(std::move(block))});
    return token;
}

void NSNotificationCenter::removeObserver(ObserverToken token) {
    fw::MutexLock lock(mutex_);
    // A token that matches no observer, such as one already removed, erases nothing.
    std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

void NSNotificationCenter::postNotificationName(const std::string& name, std::any object) {
    std::vector<std::shared_ptr<Block>> receivers;
    {
        fw::MutexLock lock(mutex_);
        for (const Observer& o : observers_) {
            if (!o.name || *o.name == name) receivers.push_back(o.block);
        }
    }
    const NSNotification notification{name, std::move(object)};
    for (const auto& block : receivers) (*block)(notification);
}

}  // namespace ios
