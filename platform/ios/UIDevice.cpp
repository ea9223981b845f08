/*
 * Gives the vendor identifier from a file in the sandbox, creating and storing a new UUID when the
 * file is missing or holds no valid UUID. The device's mutex covers the availability flag and the
 * whole read-or-create step, so two first requests in this process do not both create and write
 * one.
 */
#include "platform/ios/UIDevice.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/core/Log.h"
#include "framework/core/ThreadAnnotations.h"
#include "platform/ios/Simulator.h"

namespace ios {

UIDevice& UIDevice::currentDevice() {
    static UIDevice* device = new UIDevice();
    return *device;
}

void UIDevice::setIdentifierForVendorAvailable(bool available) {
    fw::MutexLock lock(mutex_);
    available_ = available;
}

std::optional<NSUUID> UIDevice::identifierForVendor() {
    fw::MutexLock lock(mutex_);
    if (!available_) return std::nullopt;
    const std::filesystem::path file =
        std::filesystem::path(Simulator::sandboxRoot()) / "Library" / ".identifierForVendor";
    {
        std::ifstream in(file);
        std::string text;
        if (in && std::getline(in, text)) {
            // A first line that does not parse as a UUID falls through and the file is rewritten
            // with a new identifier.
            if (auto stored = NSUUID::fromUUIDString(text)) return stored;
        }
    }
    NSUUID created;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::trunc);
    out << created.UUIDString() << '\n';
    // On a failed write the new identifier is still returned, but the next call finds no stored
    // one and creates another.
    if (!out) fw::Log::error("UIDevice", "cannot keep the vendor identifier in " + file.string());
    return created;
}

}  // namespace ios
