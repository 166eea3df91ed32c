#include "FontAliases.h"

#include <QFile>

#ifdef ZENTRIK_FONTCONFIG
#include <fontconfig/fontconfig.h>

// The resources live in a static library: register them before first use.
static void InitFontAssets()
{
    Q_INIT_RESOURCE(assets);
}
#endif

namespace zentrik
{

void InstallFontAliases()
{
#ifdef ZENTRIK_FONTCONFIG
    InitFontAssets();
    QFile file(QStringLiteral(":/fonts.conf"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray rules = file.readAll();
    if (FcInit() == FcFalse)
        return;
    FcConfig* config = FcConfigGetCurrent();
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules.constData()), FcTrue);
    // A rescan after a font or configuration file changed would build a new
    // configuration from the files alone, without these rules.
    FcConfigSetRescanInterval(config, 0);
#endif
}

} // namespace zentrik
