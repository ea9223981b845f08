#include "host/Globals.h"

#include "voice/MUConnectionController.h"

std::string Globals::MUConnectionOpenedNotification() { return ::MUConnectionOpenedNotification; }

std::string Globals::MUConnectionClosedNotification() { return ::MUConnectionClosedNotification; }
