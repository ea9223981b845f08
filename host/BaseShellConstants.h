// The launcher's own version, compared with the version server's answer.
#pragma once

#include <string>

class BaseShellConstants {
public:
    BaseShellConstants() = delete;

    static inline const std::string VERSION = "2.4.6";
};
