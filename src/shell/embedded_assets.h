// The interface files built into the desktop program, generated from ui/dist
// by keyloft-embed-assets when the program is built.
#pragma once

#include <span>

#include "lib/asset_set.h"

namespace keyloft {

// Every embedded file, sorted by key; constant data of the program.
std::span<const AssetEntry> embedded_asset_entries();

}  // namespace keyloft
