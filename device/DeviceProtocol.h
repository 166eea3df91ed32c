// The byte protocol spoken with the device: every message is one byte.
#pragma once

#include <cstdint>
#include <string>

namespace zentrik
{

// Asks the device for one measurement.
inline constexpr std::uint8_t PollRequest = 2;

inline constexpr int MinPosition = 0;
inline constexpr int MaxPosition = 233;

// Brightness command byte for a slider position 0..233: position + 17 (17..250).
std::uint8_t BrightnessCommand(int position);

// Brightness in percent of the top step, rounded to nearest (0..100).
int BrightnessPercent(int position);

// Percent text as the panel shows it, e.g. "50 %".
std::string BrightnessText(int position);

// Voltage text of a reading byte (0.04 V per unit), UTF-8, e.g. "1,04 В".
// The decimal separator is always a comma, whatever the locale.
std::string ReadingText(std::uint8_t reading);

} // namespace zentrik
