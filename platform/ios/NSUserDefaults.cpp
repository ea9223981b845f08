/*
 * Keeps one standard store per preferences path and backs each store with a JSON file.
 * standardUserDefaults creates and loads a new store whenever the simulator's preferences
 * directory differs from the one last used. It keeps every store it creates alive, so older
 * references stay usable. Reads look at a store's own values first and then its registered
 * defaults. Writes update the values under the store's mutex and rewrite the whole file through a
 * temporary file and a rename. The typed getters all go through objectForKey and then convert with
 * asNumber or per-type rules.
 */
#include "platform/ios/NSUserDefaults.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "framework/core/Log.h"
#include "framework/core/Text.h"
#include "framework/core/ThreadAnnotations.h"
#include "platform/ios/Simulator.h"

namespace ios {
namespace {

constexpr const char* kFileName = "NSUserDefaults.json";
constexpr const char* kTag = "NSUserDefaults";

fw::Mutex g_standardMutex;
NSUserDefaults* g_standard GUARDED_BY(g_standardMutex) = nullptr;
std::string g_standardPath GUARDED_BY(g_standardMutex);
// Every store handed out, kept until the process ends: callers may hold
// references to a store that is no longer the standard one.
std::vector<std::unique_ptr<NSUserDefaults>>& allStores() REQUIRES(g_standardMutex) {
    // Allocated once and never freed, so the stores outlive static destruction and every reference
    // handed out stays valid for the life of the process.
    static auto* stores = new std::vector<std::unique_ptr<NSUserDefaults>>();
    return *stores;
}

std::string toHex(const NSUserDefaults::Data& data) {
    return fw::toHex(data);
}

std::optional<NSUserDefaults::Data> fromHex(const std::string& text) {
    // Each two-character slice must be consumed whole by strtol, so "zz" or "1z" fails the whole
    // decode. An odd length fails at once.
    if (text.size() % 2 != 0) return std::nullopt;
    NSUserDefaults::Data data;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) return std::nullopt;
        data.push_back(static_cast<std::uint8_t>(value));
    }
    return data;
}

// Data is written as {"data": "<hex>"} to tell it from a text.
nlohmann::json toJson(const NSUserDefaults::Value& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            // Data is the only alternative wrapped in an object. The other four map straight to
            // JSON booleans, integers, floats and strings, which fromJson tells apart by JSON
            // type.
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, NSUserDefaults::Data>) {
                return nlohmann::json{{"data", toHex(v)}};
            } else {
                return v;
            }
        },
        value);
}

// Integers are tested before floats, so a stored 3 comes back as int64_t. Nodes of any other shape
// yield none, and load then skips that key instead of rejecting the file.
std::optional<NSUserDefaults::Value> fromJson(const nlohmann::json& node) {
    if (node.is_boolean()) return NSUserDefaults::Value(node.get<bool>());
    if (node.is_number_integer()) return NSUserDefaults::Value(node.get<std::int64_t>());
    if (node.is_number_float()) return NSUserDefaults::Value(node.get<double>());
    if (node.is_string()) return NSUserDefaults::Value(node.get<std::string>());
    if (node.is_object() && node.contains("data") && node["data"].is_string()) {
        if (auto data = fromHex(node["data"].get<std::string>())) return NSUserDefaults::Value(*data);
    }
    return std::nullopt;
}

std::optional<double> asNumber(const NSUserDefaults::Value& value) {
    if (const auto* b = std::get_if<bool>(&value)) return *b ? 1.0 : 0.0;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&value)) return *d;
    // "YES" and "true" count as 1. Other texts use strtod's leading number, so "2.5x" gives 2.5.
    // "NO" or "" parse nothing and give none, which makes boolForKey false.
    if (const auto* s = std::get_if<std::string>(&value)) {
        if (*s == "YES" || *s == "true") return 1.0;
        char* end = nullptr;
        const double parsed = std::strtod(s->c_str(), &end);
        if (end != s->c_str()) return parsed;
    }
    return std::nullopt;
}

}  // namespace

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
    // The path is recomputed on every call, before locking, so a change of sandbox directory is
    // noticed on the next call.
    const std::string path = Simulator::preferencesDir() + "/" + kFileName;
    fw::MutexLock lock(g_standardMutex);
    // A new store is built whenever the path differs from the last one, even for a path used
    // before. The previous store stays in allStores with its own values.
    if (g_standard == nullptr || g_standardPath != path) {
        g_standard = allStores().emplace_back(std::make_unique<NSUserDefaults>(path)).get();
        g_standardPath = path;
        // Loaded while g_standardMutex is held, so a concurrent caller never receives the store
        // before its file has been read.
        g_standard->load();
    }
    return *g_standard;
}

void NSUserDefaults::resetStandardUserDefaults() {
    fw::MutexLock lock(g_standardMutex);
    g_standard = nullptr;
    g_standardPath.clear();
}

NSUserDefaults::NSUserDefaults(std::string path) : path_(std::move(path)) {}

void NSUserDefaults::load() {
    std::ifstream in(path_, std::ios::binary);
    // A missing or unopenable file leaves the store empty with no log. Only a file that is present
    // but is not a JSON object gets reported.
    if (!in) return;
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        fw::Log::error(kTag, "unreadable store " + path_ + ", starting empty");
        return;
    }
    fw::MutexLock lock(mutex_);
    for (const auto& [key, node] : doc.items()) {
        // Entries fromJson cannot read are dropped without a log. Later writes rebuild the file
        // from values_ alone, so those entries disappear at the next write.
        if (auto value = fromJson(node)) values_[key] = std::move(*value);
    }
}

bool NSUserDefaults::persistLocked() const {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, value] : values_) doc[key] = toJson(value);
    const std::filesystem::path target(path_);
    std::error_code ec;
    // A failure here is not reported itself; it shows up as the temporary file failing below.
    std::filesystem::create_directories(target.parent_path(), ec);
    // Writing beside the target and renaming over it means a reader sees either the old file or
    // the complete new one.
    const std::string tmp = path_ + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << doc.dump(2) << '\n';
        out.flush();
        // Checked after the flush, so a failed write of the buffered text is caught before the
        // rename.
        if (!out) {
            fw::Log::error(kTag, "cannot write " + tmp);
            return false;
        }
    }
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
        fw::Log::error(kTag, "cannot replace " + path_ + ": " + ec.message());
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

void NSUserDefaults::registerDefaults(const std::map<std::string, Value>& defaults) {
    fw::MutexLock lock(mutex_);
    // A later registration replaces an earlier one for the same key. The registration domain is
    // never written to the file.
    for (const auto& [key, value] : defaults) registered_[key] = value;
}

std::optional<NSUserDefaults::Value> NSUserDefaults::objectForKey(const std::string& key) const {
    fw::MutexLock lock(mutex_);
    // The application's value shadows the registered default, so removing a key makes its
    // registered default visible again.
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return std::nullopt;
}

void NSUserDefaults::setObject(const Value& value, const std::string& key) {
    fw::MutexLock lock(mutex_);
    values_[key] = value;
    // The result is ignored, so the in-memory value stays set even when the file could not be
    // written.
    persistLocked();
}

void NSUserDefaults::removeObjectForKey(const std::string& key) {
    fw::MutexLock lock(mutex_);
    // Nothing is written when the key was absent.
    if (values_.erase(key) != 0) persistLocked();
}

bool NSUserDefaults::boolForKey(const std::string& key) const {
    const auto value = objectForKey(key);
    if (!value) return false;
    const auto number = asNumber(*value);
    return number && *number != 0.0;
}

std::int64_t NSUserDefaults::integerForKey(const std::string& key) const {
    const auto value = objectForKey(key);
    if (!value) return 0;
    const auto number = asNumber(*value);
    // Truncates toward zero, so "3.9" and 3.9 both give 3, and true gives 1. NaN and infinities
    // give 0.
    if (!number || !std::isfinite(*number)) return 0;
    return static_cast<std::int64_t>(*number);
}

double NSUserDefaults::doubleForKey(const std::string& key) const {
    const auto value = objectForKey(key);
    if (!value) return 0.0;
    return asNumber(*value).value_or(0.0);
}

std::optional<std::string> NSUserDefaults::stringForKey(const std::string& key) const {
    const auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&*value)) return *s;
    // Numbers become text: 42 gives "42" and true gives "1". Doubles use JSON's shortest form, so
    // 0.5 gives "0.5". Data gives none.
    if (const auto* i = std::get_if<std::int64_t>(&*value)) return std::to_string(*i);
    if (const auto* b = std::get_if<bool>(&*value)) return *b ? "1" : "0";
    if (const auto* d = std::get_if<double>(&*value)) return nlohmann::json(*d).dump();
    return std::nullopt;
}

std::optional<NSUserDefaults::Data> NSUserDefaults::dataForKey(const std::string& key) const {
    const auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (const auto* data = std::get_if<Data>(&*value)) return *data;
    return std::nullopt;
}

bool NSUserDefaults::synchronize() {
    fw::MutexLock lock(mutex_);
    return persistLocked();
}

}  // namespace ios
