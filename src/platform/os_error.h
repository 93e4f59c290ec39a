// Texts of operating-system failures, in English whatever the process locale:
// "No such file or directory (os error 2)".
#pragma once

#include <string>

#include "shared/app_error.h"

namespace keyloft {

// The system's message for `errnum` followed by " (os error N)".
std::string os_error_text(int errnum);
// `Io` carrying os_error_text(errnum).
AppError io_error_from_errno(int errnum);

}  // namespace keyloft
