#include "host/ITGInfo.h"

// Defined here, in the launcher's library, so that every module shares this
// one value.
std::optional<std::string> ITGInfo::tcode;
