#include "host/ShellInfo2.h"

// Defined here, in the launcher's library, so that every module shares this
// one value.
std::string ShellInfo2::gameName;
