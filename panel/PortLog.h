// The serial link's own account of outages, returns and failed tries to open
// the port again, as the logging category "zentrik.port": silent unless
// switched on, e.g. QT_LOGGING_RULES="zentrik.port=true".
#pragma once

#include "ComPort.h"

#include <QLoggingCategory>

namespace zentrik
{

Q_DECLARE_LOGGING_CATEGORY(lcPort)

// One line on the category; any thread.
void LogLinkTrace(const TLinkTrace& trace);

} // namespace zentrik
