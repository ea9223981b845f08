#include "tests/support/Text.h"

// Both build their result by appending. The shorter `"T" + std::to_string(n)`
// and an in-place std::string::replace make GCC 12 at -O3 warn wrongly about
// overlapping copies (-Wrestrict) once inlined into some tests.
namespace krtest {

std::string storedName(const std::string& listName) {
    std::string name;
    name.reserve(listName.size());
    for (std::size_t i = 0; i < listName.size();) {
        if (listName.compare(i, 3, "%20") == 0) {
            name += ' ';
            i += 3;
        } else {
            name += listName[i++];
        }
    }
    return name;
}

std::string numbered(std::string_view prefix, long long n) {
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

}  // namespace krtest
