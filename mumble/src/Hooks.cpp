#include "mumble/Hooks.h"

#include <memory>
#include <mutex>
#include <string>

#include "Internal.h"

namespace mumble {
namespace {

std::mutex g_mutex;
std::shared_ptr<const LogHook> g_logHook;          // guarded by g_mutex
std::shared_ptr<const Dispatcher> g_dispatcher;    // guarded by g_mutex

}  // namespace

void setLogHook(LogHook hook) {
    auto shared = hook ? std::make_shared<const LogHook>(std::move(hook)) : nullptr;
    std::lock_guard lock(g_mutex);
    g_logHook = std::move(shared);
}

void setMainThreadDispatcher(Dispatcher dispatcher) {
    auto shared = dispatcher ? std::make_shared<const Dispatcher>(std::move(dispatcher)) : nullptr;
    std::lock_guard lock(g_mutex);
    g_dispatcher = std::move(shared);
}

namespace detail {

void log(int level, std::string_view tag, std::string_view message) {
    std::shared_ptr<const LogHook> hook;
    {
        std::lock_guard lock(g_mutex);
        hook = g_logHook;
    }
    if (hook) (*hook)(level, tag, message);
}

void postToMain(std::function<void()> task) {
    std::shared_ptr<const Dispatcher> dispatcher;
    {
        std::lock_guard lock(g_mutex);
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
