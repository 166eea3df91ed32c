#include "Termination.h"

namespace zentrik
{

// Windows has no termination signals for a window program: logging off and the task
// list ask through window messages, which Qt turns into closing the window. Nothing
// to watch, so no request ever comes.
TTerminationRequests::TTerminationRequests() = default;
TTerminationRequests::~TTerminationRequests() = default;

void TTerminationRequests::Take() {}

} // namespace zentrik
