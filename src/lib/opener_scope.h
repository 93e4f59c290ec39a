// The opener's URL scope: which addresses the link opener may hand to the
// system's handler. The scope's entries are {"url": PATTERN} objects whose
// "*" matches any text; an address is allowed when an allow entry matches
// it and no deny entry does.
#pragma once

#include <string_view>

#include "lib/permission_table.h"

namespace keyloft {

bool opener_allows(const PluginScope& scope, std::string_view url);

}  // namespace keyloft
