// Small text helpers shared by the tests.
#pragma once

#include <string>
#include <string_view>

namespace krtest {

// The name under which a module file is stored, on the device and on the
// server: its name in the file list with each "%20" a space.
std::string storedName(const std::string& listName);

// `prefix` followed by `n` in decimal ("T3", "line 12").
std::string numbered(std::string_view prefix, long long n);

}  // namespace krtest
