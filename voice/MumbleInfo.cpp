/*
 * Defines the shared service slot, which starts as a null pointer.
 */
#include "voice/MumbleInfo.h"

std::shared_ptr<iMumbleVoice> MumbleInfo::mumbleVoice;
