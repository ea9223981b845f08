// A random identifier in the text form of a version 4 UUID: lower-case
// hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined by "-". Any thread.
#pragma once

#include <string>

std::string randomUuid();
