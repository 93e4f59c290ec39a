/*
 * Decides by text alone whether a relative path may name an env file in a project, then builds or
 * checks real locations from it. Typed and stored paths share one rule set; typed ones are first
 * trimmed, checked for NUL and given "/" separators. The rules run in a fixed order and the first
 * that applies picks the error text. Because text rules cannot see links, a separate check
 * resolves folders on disk and compares them with the resolved root.
 */
#include "modules/variables/service/env_path_check.h"

#include <climits>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "shared/env_parser/env_parser.h"

namespace keyloft {

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool starts_with_drive(std::string_view path) {
  return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':';
}

// "//server/share..." with both names present.
bool is_network_path(std::string_view path) {
  // "//server" has no second slash and "///x" an empty server name, so neither counts as a network
  // path here; both are still refused later by the leading slash rule, with the other text.
  if (!path.starts_with("//")) return false;
  std::string_view rest = path.substr(2);
  const std::size_t server_end = rest.find('/');
  if (server_end == 0 || server_end == std::string_view::npos) return false;
  std::string_view share = rest.substr(server_end + 1);
  share = share.substr(0, share.find('/'));
  return !share.empty();
}

// "//./pipe/x" already passes for a network path with "." as its server; this test adds the forms
// without a share, such as "//./".
bool is_device_path(std::string_view path) {
  return path.starts_with("//./");
}

bool is_allowed_env_file_name(std::string_view name) {
  // The bare ".env." is accepted, since nothing is asked of the part after the last dot.
  return name == ".env" || name == ".env.example" || (name.size() >= 5 && name.starts_with(".env."));
}

// The rules on a path whose separators are already "/".
Status check_relative_path_rules(std::string_view path) {
  if (path.empty()) return AppError::message(std::string(kTargetPathRequired));
  if ((starts_with_drive(path) && path.size() >= 3 && path[2] == '/') || is_network_path(path) ||
      is_device_path(path)) {
    return AppError::message(std::string(kTargetPathMustBeRelative));
  }
  // What remains of the Windows forms is a drive prefix without its slash
  // ("C:app"); a leading slash is a root.
  if (starts_with_drive(path) || path.front() == '/') {
    return AppError::message(std::string(kTargetPathMustStayInside));
  }
  std::string_view final_name;
  std::size_t start = 0;
  // The bound is inclusive so that an empty path part after a trailing slash is visited too; the
  // step to end + 1 then moves past the size and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component == "..") return AppError::message(std::string(kTargetPathMustStayInside));
    // Keeps the last real name: "config/.env/." ends with ".env", while "config/" ends with
    // "config" and is refused as a name.
    if (!component.empty() && component != ".") final_name = component;
    start = end + 1;
  }
  // No Linux file name holds a NUL; the system would read the path only up to it.
  if (final_name.empty() || path.find('\0') != std::string_view::npos) {
    return AppError::message(std::string(kInvalidEnvFileName));
  }
  if (!is_allowed_env_file_name(final_name)) return AppError::message(std::string(kTargetNameNotAllowed));
  return {};
}

}  // namespace

Result<std::string> validate_target_relative_path(std::string_view requested) {
  std::string path(trim_white_space(requested));
  if (path.empty()) return AppError::message(std::string(kTargetPathRequired));
  // Refused as every path argument is, before its rules are looked at.
  KL_TRY(ensure_no_nul_in_path(path));
  // Conversion comes before the rules, so "c:\tmp\.env" is judged as "c:/tmp/.env" and "..\.env"
  // is caught as a climb out.
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  KL_TRY(check_relative_path_rules(path));
  return path;
}

Status check_stored_relative_path(std::string_view relative_path) {
  return check_relative_path_rules(relative_path);
}

bool is_plain_relative_path(std::string_view relative_path) {
  std::size_t start = 0;
  while (start <= relative_path.size()) {
    std::size_t end = relative_path.find('/', start);
    if (end == std::string_view::npos) end = relative_path.size();
    const std::string_view component = relative_path.substr(start, end - start);
    // An empty component covers a leading, doubled or trailing slash, and also the empty path,
    // whose single component is empty.
    if (component.empty() || component == "." || component == "..") return false;
    start = end + 1;
  }
  return true;
}

Result<std::string> env_file_path_in_project(std::string_view root_path, std::string_view relative_path) {
  KL_TRY(check_stored_relative_path(relative_path));
  return join_path(root_path, relative_path);
}

Status ensure_folder_inside_project(const std::string& root_path, const std::string& folder) {
  KL_ASSIGN_OR_RETURN(std::string root, resolve_path(root_path));
  KL_ASSIGN_OR_RETURN(std::string resolved, resolve_path(folder));
  // The closing slash makes the prefix test stop at a name boundary: "/work/project-other" does
  // not start with "/work/project/". A root of "/" already has it.
  if (root.back() != '/') root.push_back('/');
  if (resolved + "/" == root || resolved.starts_with(root)) return {};
  return AppError::message(std::string(kTargetPathMustStayInside));
}

std::string parent_folder(const std::string& file_path) {
  const std::size_t slash = file_path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/x" the text before the slash is empty, so the root is given instead.
  if (slash == 0) return "/";
  return file_path.substr(0, slash);
}

}  // namespace keyloft
