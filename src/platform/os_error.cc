#include "platform/os_error.h"

#include <locale.h>
#include <string.h>

namespace keyloft {

namespace {

// A C locale of our own: the GTK shell sets the process locale from the
// environment, which would translate strerror().
locale_t c_locale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

std::string os_error_text(int errnum) {
  return std::string(strerror_l(errnum, c_locale())) + " (os error " + std::to_string(errnum) + ")";
}

AppError io_error_from_errno(int errnum) {
  return AppError::io(os_error_text(errnum));
}

}  // namespace keyloft
