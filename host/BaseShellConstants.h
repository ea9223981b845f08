// The launcher's own version (the project's version), compared with the
// version server's answer.
#pragma once

#include <string>

#include "host/Version.h"

class BaseShellConstants {
public:
    BaseShellConstants() = delete;

    static inline const std::string VERSION = KRSHELL_VERSION;
};
