// Text conversions at the system boundary: scripts speak Latin-1, the system
// speaks UTF-8.
#pragma once

#include <string>

std::string latin1_to_utf8(const std::string& latin1);
// Characters outside Latin-1 become replacement (0 drops them).
std::string utf8_to_latin1(const std::string& utf8, char replacement = '?');

// True for text that is valid UTF-8 and holds at least one character beyond
// ASCII: a name that a scan handed out raw, already in the file system's
// form.
bool is_multibyte_utf8(const std::string& text);
// A file-system name as script text: Latin-1 when every character fits,
// else the raw UTF-8 bytes (which os_to_fs_path takes back unchanged).
std::string fs_name_to_script(const std::string& utf8);
