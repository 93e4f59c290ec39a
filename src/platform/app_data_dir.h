// Where the application keeps its data on Linux: the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share) joined with the application identifier.
#pragma once

#include <filesystem>

#include "shared/app_error.h"

namespace keyloft {

// The application identifier, the name of the data folder.
inline constexpr char kAppIdentifier[] = "com.korli.keyloft-app";

// The data folder for the given values of XDG_DATA_HOME and HOME (null when
// unset). XDG_DATA_HOME counts only when it is an absolute path; otherwise
// HOME must be an absolute path, or resolution fails with a Message error.
Result<std::filesystem::path> app_data_dir_for(const char* xdg_data_home, const char* home);

// The data folder from the process environment. Nothing is created.
Result<std::filesystem::path> resolve_app_data_dir();

// Creates `dir` and every missing ancestor with mode 0700 (the folder holds
// the workspace's secrets). Existing folders are left as they are.
Status create_private_dir_all(const std::filesystem::path& dir);

}  // namespace keyloft
