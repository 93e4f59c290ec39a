/*
 * Turns env file paths into the set of folders they lie in and asks the atomic writer to clear
 * each folder of temporary files past the age limit. A scan's files and a project's stored files
 * are both first turned into a list of path strings, which one overload handles. Results are
 * discarded on the way out, so a failed query or removal stays unseen by the caller.
 */
#include "modules/projects/write_leftovers.h"

#include <set>
#include <utility>

#include "modules/database/connection.h"
#include "platform/atomic_file.h"

namespace keyloft {

namespace {

// The folder part of a relative path: "" for a file in the root.
std::string_view folder_of(std::string_view relative_path) {
  // "apps/web/.env" gives "apps/web". The view points into the argument and holds only as long as
  // that text does.
  const std::size_t slash = relative_path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative_path.substr(0, slash);
}

Status remove_stored_files_leftovers(Connection& connection, std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(Statement query,
                      connection.prepare("SELECT p.root_path, f.relative_path FROM projects p "
                                         "JOIN env_files f ON f.project_id = p.id WHERE p.id = ?1"));
  query.bind(1, project_id);
  std::string root_path;
  std::vector<std::string> relative_paths;
  while (true) {
    KL_ASSIGN_OR_RETURN(const bool row, query.step());
    if (!row) break;
    KL_ASSIGN_OR_RETURN(root_path, query.text(0));
    KL_ASSIGN_OR_RETURN(std::string relative_path, query.text(1));
    relative_paths.push_back(std::move(relative_path));
  }
  // The root comes with each joined row, so without rows it is still empty and there is nothing to
  // clear. A read error returns earlier, before any folder is touched.
  if (!relative_paths.empty()) remove_write_leftovers(root_path, relative_paths);
  return {};
}

}  // namespace

void remove_write_leftovers(const std::string& root_path, const std::vector<std::string>& relative_paths) {
  // The views point into `relative_paths`, which outlives the set. ".env" and ".env.local" both
  // give "", so the root is cleared once.
  std::set<std::string_view> folders;
  for (const std::string& path : relative_paths) folders.insert(folder_of(path));
  for (const std::string_view folder : folders) {
    (void)remove_atomic_write_leftovers(root_path, folder, kWriteLeftoverAge);
  }
}

void remove_write_leftovers(const std::string& root_path, const std::vector<ScannedEnvFile>& files) {
  std::vector<std::string> relative_paths;
  relative_paths.reserve(files.size());
  for (const ScannedEnvFile& file : files) relative_paths.push_back(file.relative_path);
  remove_write_leftovers(root_path, relative_paths);
}

void remove_project_write_leftovers(Connection& connection, std::string_view project_id) {
  // A failure here takes nothing from the write it comes with.
  (void)remove_stored_files_leftovers(connection, project_id);
}

}  // namespace keyloft
