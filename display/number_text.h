#pragma once
// Numbers as the settings file and the dialogs read and write them: always
// with a '.' for the decimal point, whatever the user's locale says.

#include <cstdint>
#include <string>

// A decimal integer at the start of `text` after leading white space, with
// an optional sign; reading stops at the first character that cannot
// continue it. False when there is no digit. Values beyond 32 bits are held
// at -2^31 or 2^32 - 1, so both signed and unsigned 32-bit spellings come
// through as their 32-bit pattern. *end (when given) is set past the number.
bool ParseInteger(const char* text, int32_t* value, const char** end = nullptr);

// As ParseInteger, for a field that holds a signed 32-bit number: false
// also when the number lies beyond -2^31 .. 2^31 - 1, so no value is cut.
bool ParseInt32(const char* text, int32_t* value);

// A decimal fraction ("29.97", "25", ".5", "1e2") at the start of `text`
// after leading white space; false when there is none.
bool ParseFraction(const char* text, double* value);

// The frame-rate text of a microseconds-per-frame figure: "%.3f" of
// 1000000 / usPerFrame, "0.000" for 0.
std::string FramesPerSecondText(uint32_t microsecondsPerFrame);
// The figure the frame-rate text stands for: 1000000 / fps + 0.5 when the
// text holds at least 0.0001, else 0.
uint32_t MicrosecondsPerFrame(const char* framesPerSecondText);
