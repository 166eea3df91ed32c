/*
 * Reads the Windows high-contrast setting through SystemParametersInfoW.
 */
#include "HighContrast.h"

#include <windows.h>

namespace zentrik
{

bool SystemHighContrast()
{
    HIGHCONTRASTW setting{};
    setting.cbSize = sizeof setting;
    // A failing call counts as off; otherwise the HCF_HIGHCONTRASTON flag alone decides.
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof setting, &setting, 0) &&
           (setting.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

} // namespace zentrik
