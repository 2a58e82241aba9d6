// The calling thread's last-error record, set by every exported read and write
// call from the Status of its work (see DibioLastError in dibio.h).
#pragma once

#include "image/status.h"

namespace dibio {

void StoreLastError(const Status& status);

}  // namespace dibio
