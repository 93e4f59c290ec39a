// The `updater` plugin: the shell side of the self-update (the feed, the
// signature check and the installer are platform/update_feed.h). Network
// work runs on a thread of the plugin's own; replies and events reach the
// page on the main thread.
//
// Page-side shapes:
//   updater:check {timeout?: milliseconds, default 30000}
//       -> null when the feed offers no higher version, else the update
//          record {"version": "2.1.0", "currentVersion": "2.0.1",
//                  "body": notes text or null, "date": pub_date text or null}
//   updater:download {update?}              -> null; the verified file is held
//                                              beside the program
//   updater:install {update?}               -> null; the held file is installed
//                                              (a failed install drops it)
//   updater:download_and_install {update?}  -> null once installed
//       `update` is the record that check answered; it must name the version
//       the last check offered. While a download runs, the shell emits the
//       event "updater-download-progress" with the payloads, in this order:
//          {"event": "Started", "data": {"contentLength": N or null}}
//          {"event": "Progress", "data": {"chunkLength": N}}   (per chunk)
//          {"event": "Finished"}
//       (download_and_install installs after Finished, then replies.) Then
//       the page calls process:restart. A failure rejects with its text and
//       leaves the installed program as it was. One operation at a time, on
//       the plugin's one worker thread, which the plugin joins when it goes
//       (abandoning a transfer in flight).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/update_feed.h"
#include "shell/channel/shell_plugins.h"

namespace keyloft {

// The event that carries a download's progress.
inline constexpr char kUpdateProgressEvent[] = "updater-download-progress";

class UpdaterPlugin : public ShellPlugin {
 public:
  // `program` is the installed program file that an update replaces;
  // `deliver` hands an event to the page (main thread).
  UpdaterPlugin(UpdateFeedSettings feed, std::string current_version, std::filesystem::path program,
                EventDelivery deliver);
  ~UpdaterPlugin() override;
  UpdaterPlugin(const UpdaterPlugin&) = delete;
  UpdaterPlugin& operator=(const UpdaterPlugin&) = delete;
  bool handle(std::string_view command, std::string_view args_json, ReplySink& reply) override;

  struct Shared;

 private:
  // Runs `work` on the worker thread once the previous operation's thread
  // has ended; false when no thread could be made.
  bool start_worker(std::function<void()> work);

  std::shared_ptr<Shared> shared_;
  std::thread worker_;
};

}  // namespace keyloft
