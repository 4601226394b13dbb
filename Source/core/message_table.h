// The built-in message texts and the table from error codes to message
// numbers (the codes in message_table.cpp; the texts in messages.txt, made
// into a table by the build).
#pragma once

#include <cstdint>

constexpr int VX_FIRST_CODE = 1000;
constexpr int VX_CODE_COUNT = 383;  // codes 1000-1382
constexpr int VX_MESSAGE_COUNT = 462;

// Entry c - 1000: the message number of code c, or -1.
extern const int16_t g_code_messages[VX_CODE_COUNT];
// Text by message number, or none for numbers the player does not use.
extern const char* const g_message_texts[VX_MESSAGE_COUNT];
