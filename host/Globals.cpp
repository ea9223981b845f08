/*
 * Each accessor returns the global constant of the same name as a std::string; the leading ::
 * reaches the constant that the same-named member hides.
 */
#include "host/Globals.h"

std::string Globals::MUConnectionOpenedNotification() { return ::MUConnectionOpenedNotification; }

std::string Globals::MUConnectionClosedNotification() { return ::MUConnectionClosedNotification; }
