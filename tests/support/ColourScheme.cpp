/*
 * Builds the two palettes the header declares by setting each colour role on a default-constructed
 * QPalette, so any role left unset keeps that palette's colour.
 */
#include "ColourScheme.h"

namespace zentrik::test
{

QPalette DarkPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(42, 46, 50));
    dark.setColor(QPalette::Base, DarkBackground);
    dark.setColor(QPalette::AlternateBase, QColor(36, 38, 42));
    dark.setColor(QPalette::Button, QColor(48, 52, 56));
    // One light grey serves all four text roles, so text reads the same on windows, fields and
    // buttons.
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText})
        dark.setColor(role, QColor(220, 220, 220));
    dark.setColor(QPalette::Light, QColor(80, 84, 88));
    dark.setColor(QPalette::Midlight, QColor(64, 68, 72));
    dark.setColor(QPalette::Mid, QColor(36, 38, 42));
    dark.setColor(QPalette::Dark, QColor(20, 22, 24));
    dark.setColor(QPalette::Shadow, QColor(0, 0, 0));
    dark.setColor(QPalette::Highlight, QColor(61, 174, 233));
    return dark;
}

QPalette HighContrastPalette()
{
    QPalette contrast;
    // Background roles and the darker bevel roles all go black.
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase,
                                           QPalette::Button, QPalette::Mid, QPalette::Dark, QPalette::Shadow})
        contrast.setColor(role, Qt::black);
    // Foreground roles and the lighter bevel roles go white, so every edge drawn on black stays
    // visible.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                                           QPalette::BrightText, QPalette::Light, QPalette::Midlight})
        contrast.setColor(role, Qt::white);
    contrast.setColor(QPalette::Highlight, QColor(26, 235, 255));
    // Selected text is set to black here to contrast with the bright highlight, whereas the dark
    // palette leaves it at the default.
    contrast.setColor(QPalette::HighlightedText, Qt::black);
    return contrast;
}

} // namespace zentrik::test
