/*
 * Holds the host's log hook and main-thread dispatcher as process-wide shared pointers behind one
 * mutex. The setters replace them; log and postToMain copy the current pointer under the lock and
 * call it after releasing the lock.
 */
#include "mumble/Hooks.h"

#include <memory>
#include <mutex>
#include <string>

#include "Internal.h"
#include "ThreadAnnotations.h"

namespace mumble {
namespace {

detail::Mutex g_mutex;
std::shared_ptr<const LogHook> g_logHook GUARDED_BY(g_mutex);
std::shared_ptr<const Dispatcher> g_dispatcher GUARDED_BY(g_mutex);

}  // namespace

void setLogHook(LogHook hook) {
    // An empty std::function is stored as null, so later calls skip it.
    auto shared = hook ? std::make_shared<const LogHook>(std::move(hook)) : nullptr;
    detail::MutexLock lock(g_mutex);
    g_logHook = std::move(shared);
}

void setMainThreadDispatcher(Dispatcher dispatcher) {
    auto shared = dispatcher ? std::make_shared<const Dispatcher>(std::move(dispatcher)) : nullptr;
    detail::MutexLock lock(g_mutex);
    g_dispatcher = std::move(shared);
}

namespace detail {

void log(int level, std::string_view tag, std::string_view message) {
    std::shared_ptr<const LogHook> hook;
    {
        detail::MutexLock lock(g_mutex);
        hook = g_logHook;
    }
    // The copy keeps the hook alive even if setLogHook replaces it meanwhile, and the call runs
    // without g_mutex held.
    if (hook) (*hook)(level, tag, message);
}

void postToMain(std::function<void()> task) {
    std::shared_ptr<const Dispatcher> dispatcher;
    {
        detail::MutexLock lock(g_mutex);
        dispatcher = g_dispatcher;
    }
    if (dispatcher) {
        (*dispatcher)(std::move(task));
    } else {
        task();
    }
}

}  // namespace detail
}  // namespace mumble
