// The `updater` and usage-analytics plugins: the shell side of the self-update
// (the feed, the signature check and the installer are platform/update_feed.h)
// and of usage events (platform/analytics_client.h). Network work runs on
// threads of its own; replies and events reach the page on the main thread.
//
// Page-side shapes:
//   updater:check {timeout?: milliseconds, default 30000}
//       -> null when the feed offers no higher version, else the update
//          record {"version": "2.1.0", "currentVersion": "2.0.1",
//                  "body": notes text or null, "date": pub_date text or null}
//   updater:download {update?}              -> null; the verified file is held
//   updater:install {update?}               -> null; the held file is installed
//   updater:download_and_install {update?}  -> null once installed
//       `update` is the record that check answered; it must name the version
//       the last check offered. While a download runs, the shell emits the
//       event "updater-download-progress" with the payloads, in this order:
//          {"event": "Started", "data": {"contentLength": N or null}}
//          {"event": "Progress", "data": {"chunkLength": N}}   (per chunk)
//          {"event": "Finished"}
//       (download_and_install installs after Finished, then replies.) Then
//       the page calls process:restart. A failure rejects with its text and
//       leaves the installed program as it was. One operation at a time.
//   analytics:track_event {name, props?: object} -> null at once; the event
//       is queued for the usage-analytics client.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/analytics_client.h"
#include "platform/update_feed.h"
#include "shell/shell_plugins.h"

namespace keyloft {

// The event that carries a download's progress.
inline constexpr char kUpdateProgressEvent[] = "updater-download-progress";

class UpdaterPlugin : public ShellPlugin {
 public:
  // `program` is the installed program file that an update replaces;
  // `deliver` hands an event to the page (main thread).
  UpdaterPlugin(UpdateFeedSettings feed, std::string current_version, std::filesystem::path program,
                EventDelivery deliver);
  bool handle(std::string_view command, std::string_view args_json, ReplySink& reply) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

class AnalyticsPlugin : public SyncShellPlugin {
 public:
  // `client` must outlive the plugin.
  explicit AnalyticsPlugin(AnalyticsClient& client) : client_(client) {}
  std::optional<CommandReply> answer_now(std::string_view command, std::string_view args_json) override;

 private:
  AnalyticsClient& client_;
};

}  // namespace keyloft
