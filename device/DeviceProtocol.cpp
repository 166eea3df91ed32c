#include "DeviceProtocol.h"

#include <cmath>

namespace zentrik
{

std::uint8_t BrightnessCommand(int position)
{
    return static_cast<std::uint8_t>(position + 17);
}

int BrightnessPercent(int position)
{
    return static_cast<int>(std::lround(position * 100.0 / MaxPosition));
}

std::string BrightnessText(int position)
{
    return std::to_string(BrightnessPercent(position)) + " %";
}

std::string ReadingText(std::uint8_t reading)
{
    // Integer arithmetic in hundredths of a volt: no locale, no rounding.
    const int hundredths = 4 * reading;
    const int fraction = hundredths % 100;
    std::string text = std::to_string(hundredths / 100);
    text += ',';
    text += static_cast<char>('0' + fraction / 10);
    text += static_cast<char>('0' + fraction % 10);
    text += " \u0412"; // Cyrillic capital Ve, the volt sign
    return text;
}

} // namespace zentrik
