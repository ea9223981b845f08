// Stand-in for Foundation's NSUUID on the simulated iOS device (see
// Simulator.h): a random (version 4) UUID whose text form, like the
// platform's, uses upper-case hexadecimal digits. A value type; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ios {

class NSUUID {
public:
    // A new random UUID.
    NSUUID();
    // Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in either letter case.
    static std::optional<NSUUID> fromUUIDString(const std::string& text);

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string UUIDString() const;

    bool operator==(const NSUUID& other) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace ios
