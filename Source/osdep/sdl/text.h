// Text conversions at the system boundary: scripts speak Latin-1, the system
// speaks UTF-8.
#pragma once

#include <string>

std::string latin1_to_utf8(const std::string& latin1);
// Characters outside Latin-1 become replacement (0 drops them).
std::string utf8_to_latin1(const std::string& utf8, char replacement = '?');
