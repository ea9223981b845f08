// The process-wide holder of the voice service for modules. The iOS host
// installs the service at launch; it is empty before that and on hosts
// without voice. Modules test it before use. Render thread only.
#pragma once

#include <memory>

#include "voice/iMumbleVoice.h"

class MumbleInfo {
public:
    MumbleInfo() = delete;

    static std::shared_ptr<iMumbleVoice> mumbleVoice;
};
