// The one check that keeps the core's file writes inside the project they
// belong to. A path the user types for a new env file, a path read back from
// the database or from a bundle, and the folder a new file lands in are all
// judged here, by the same rules and with the same texts.
//
// The rules are text rules and are the same on every platform: Windows
// drive, network and device forms are refused everywhere, so a workspace
// moved between systems meets the same refusals.
#pragma once

#include <string>
#include <string_view>

#include "shared/app_error.h"

namespace keyloft {

inline constexpr std::string_view kTargetPathRequired = "target env file path is required";
inline constexpr std::string_view kTargetPathMustBeRelative =
    "target env file path must be relative to the project";
inline constexpr std::string_view kTargetPathMustStayInside =
    "target env file path must stay inside the project";
inline constexpr std::string_view kInvalidEnvFileName = "invalid env file name";
inline constexpr std::string_view kTargetNameNotAllowed =
    "target file must be named .env, .env.example, or .env.<mode>";

// A path the user typed for a new env file, checked and normalised: Unicode
// white space trimmed, every "\" turned into "/" (nothing else is changed:
// "./", doubled slashes and letter case stay). Refusals, the first that
// applies: kTargetPathRequired (nothing left); a NUL anywhere, the Io error
// "Invalid argument (os error 22)" that every path argument gives; then as
// Message errors:
// kTargetPathMustBeRelative ("C:/x", "//server/share/x", "//./dev/x"),
// kTargetPathMustStayInside (a drive prefix without slash, a leading "/", or
// a ".." component anywhere), kInvalidEnvFileName (no final name, as in "."
// or "./"), kTargetNameNotAllowed (a final name other than ".env",
// ".env.example" or ".env.<mode>"; exact, letter case included).
Result<std::string> validate_target_relative_path(std::string_view requested);

// The same rules for a relative path that is already stored (or read from a
// bundle), taken as it is: no trimming and no "\" conversion, since on this
// system a backslash is an ordinary character of a file name.
Status check_stored_relative_path(std::string_view relative_path);

// Whether every "/"-separated component of `relative_path` is a name: none
// empty, "." or "..", so that one file has one spelling ("./.env" and
// "a//.env" are not plain).
bool is_plain_relative_path(std::string_view relative_path);

// `root_path` joined with `relative_path` after check_stored_relative_path.
Result<std::string> env_file_path_in_project(std::string_view root_path, std::string_view relative_path);

// Whether the existing folder `folder` lies inside the project root once
// both are resolved (links followed): the root itself or a folder below it.
// Message kTargetPathMustStayInside otherwise, so a folder that is a link
// cannot lead out; Io when either cannot be resolved.
Status ensure_folder_inside_project(const std::string& root_path, const std::string& folder);

// The folder part of `file_path` ("." for a bare name).
std::string parent_folder(const std::string& file_path);

}  // namespace keyloft
