// The comparison of every stored project with its folder, so that the
// project list's counts and the key search read the projects that are not
// shown as their files stand: at every unlock and whenever the interface asks
// (its Refresh buttons), each project whose root exists is compared with its
// folder as the watcher compares the shown one, and each that differs is
// rescanned as `rescan_project` does; an unchanged one writes nothing. The
// runs go on a thread of their own, so that no command waits for the walks.
// Each project is walked once, with no lock held, against its stored files
// as read just before the walk (so an edit made while the run was busy with
// other projects is no difference); the walk itself is what a difference
// stores, under the database lock, once a look at the stored files shows
// that nothing was stored since it began (else the project is compared
// again). The end of each run is told to the interface with the event
// `projects-compared`, with the projects it rescanned and the files their
// rescans kept under a new path (a file a bundle brought, whose path a file
// with other entries now holds).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "shared/app_error.h"
#include "shared/app_state.h"
#include "shared/json/json_layout.h"

namespace keyloft {

class AppHandle;
class FolderReader;

// The event of a run's end, with a ComparisonRunEnd as its payload.
inline constexpr std::string_view kProjectsComparedEvent = "projects-compared";

// A stored file that a run's rescan kept under a new path (persist_scan), with its project.
struct ComparedKeptFile {
  std::string project_id;
  std::string relative_path;
  std::string kept_path;
};
constexpr auto json_layout(std::type_identity<ComparedKeptFile>) {
  using R = ComparedKeptFile;
  return json_record<R>("ComparedKeptFile", json_field("project_id", &R::project_id),
                        json_field("relative_path", &R::relative_path),
                        json_field("kept_path", &R::kept_path));
}

// {"run": N, "rescanned": [ids], "kept": [{"project_id","relative_path",
// "kept_path"}]}: the run's number, the projects it rescanned (in byte order
// of the id) and the files their rescans kept (in the same order, then in
// scan order).
struct ComparisonRunEnd {
  std::int64_t run = 0;
  std::vector<std::string> rescanned;
  std::vector<ComparedKeptFile> kept;
};
constexpr auto json_layout(std::type_identity<ComparisonRunEnd>) {
  using R = ComparisonRunEnd;
  return json_record<R>("ComparisonRunEnd", json_field("run", &R::run),
                        json_field("rescanned", &R::rescanned), json_field("kept", &R::kept));
}

class ProjectComparisonThread final : public ProjectComparison {
 public:
  // `state` and `app` must outlive the comparison; the thread starts with
  // the first run asked for. The walks list folders through `reader` (a
  // test's own stands in for the system's), on the runs' thread only.
  ProjectComparisonThread(AppState& state, AppHandle& app, std::unique_ptr<FolderReader> reader);
  ProjectComparisonThread(AppState& state, AppHandle& app);
  // Stops the runs and waits for the thread to end.
  ~ProjectComparisonThread() override;
  ProjectComparisonThread(const ProjectComparisonThread&) = delete;
  ProjectComparisonThread& operator=(const ProjectComparisonThread&) = delete;

  // A run covers every request made before it started: requests made while
  // one goes share the run after it. A run stops before its next step once
  // the workspace is locked, and never rescans without the key.
  Result<std::uint64_t> request_run() override;
  void stop_runs() override;

 private:
  enum class Compared { Unchanged, Rescanned, RunEnds };

  void serve_runs();
  // Adds the projects this run rescanned, and the files they kept, to `end`.
  void run_once(ComparisonRunEnd& end);
  // Compares one project with its folder and rescans it when it differs,
  // adding the files the rescan kept to `end`.
  Compared compare_project(const std::string& project_id, ComparisonRunEnd& end);

  AppState& state_;
  AppHandle& app_;
  std::unique_ptr<FolderReader> reader_;
  // Looked at by the walks before each entry and by the run before each step.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  // The number of the last run asked for, and of the last one started (or
  // dropped): a run is due while the first is greater.
  std::uint64_t requested_ = 0;
  std::uint64_t started_ = 0;
  bool running_ = false;
  bool ending_ = false;
  std::thread thread_;
};

// Puts a ProjectComparisonThread into the `project_comparison` slot of
// `state` (left as it is when poisoned). `state` and `app` as above.
void install_project_comparison(AppState& state, AppHandle& app);

}  // namespace keyloft
