// The application's configuration documents as compiled into the program:
// config/app.json and config/permissions.json, copied byte for byte when the
// program was built (the build writes their definitions), so the running
// program reads no configuration file.
#pragma once

#include <string_view>

namespace keyloft {

// The text of config/app.json at build time.
std::string_view built_in_app_config_json();
// The text of config/permissions.json at build time.
std::string_view built_in_permissions_json();

}  // namespace keyloft
