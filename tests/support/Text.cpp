#include "tests/support/Text.h"

#include "filelist/ShellFiles.h"

namespace krtest {

// The launcher's own rule.
std::string storedName(const std::string& listName) {
    return ShellFiles::storedName(listName);
}

// Built by appending: the shorter `"T" + std::to_string(n)` makes GCC 12 at
// -O3 warn wrongly about overlapping copies (-Wrestrict) once inlined into
// some tests.
std::string numbered(std::string_view prefix, long long n) {
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

}  // namespace krtest
