#include "PortLog.h"

namespace zentrik
{

// Off by default: only warnings and worse pass unless a rule switches it on,
// and the link's lines are informational.
Q_LOGGING_CATEGORY(lcPort, "zentrik.port", QtWarningMsg)

void LogLinkTrace(const TLinkTrace& trace)
{
    qCInfo(lcPort).noquote() << QString::fromStdString(trace.Text());
}

} // namespace zentrik
