// The usage-analytics plugin, the shell side of usage events
// (platform/analytics_client.h):
//   analytics:track_event {name, props?: object} -> null at once; the event
//       is queued for the usage-analytics client.
#pragma once

#include "platform/analytics_client.h"
#include "shell/channel/shell_plugins.h"

namespace keyloft {

class AnalyticsPlugin : public SyncShellPlugin {
 public:
  // `client` must outlive the plugin.
  explicit AnalyticsPlugin(AnalyticsClient& client) : client_(client) {}
  std::optional<CommandReply> answer_now(std::string_view command, std::string_view args_json) override;

 private:
  AnalyticsClient& client_;
};

}  // namespace keyloft
