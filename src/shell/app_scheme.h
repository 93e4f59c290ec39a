// The application's scheme (keyloft://localhost/...): the page and its files
// answered from the embedded asset table, decompressed on every request.
#pragma once

#include <webkit2/webkit2.h>

#include "lib/asset_set.h"

namespace keyloft {

// Registers the scheme on `context` as secure and CORS-enabled, answering
// from `assets`, which must outlive the context. A path that names no file
// is answered with the page; no Content-Security-Policy header is sent.
void register_app_scheme(WebKitWebContext* context, const AssetSet& assets);

}  // namespace keyloft
