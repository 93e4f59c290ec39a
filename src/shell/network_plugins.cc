#include "shell/network_plugins.h"

#include <atomic>
#include <cstdint>
#include <system_error>
#include <type_traits>
#include <utility>

#include "shared/json/reply_writer.h"
#include "shell/main_thread.h"

namespace keyloft {

namespace {

// The update record that check answered, as the page hands it back; its
// version names the update.
struct NamedUpdate {
  std::string version;
};
constexpr auto json_layout(std::type_identity<NamedUpdate>) {
  return json_record<NamedUpdate>("Update", json_field("version", &NamedUpdate::version));
}

nlohmann::ordered_json optional_json(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json update_record(const UpdateOffer& offer) {
  return {{"version", offer.version},
          {"currentVersion", offer.current_version},
          {"body", optional_json(offer.notes)},
          {"date", optional_json(offer.pub_date)}};
}

}  // namespace

// What the plugin and its worker share. The worker only reads the feed, the
// version and the program's path, and the abandon flag; everything else is
// touched on the main thread only (the worker hands its results to the main
// loop).
struct UpdaterPlugin::Shared {
  UpdateFeedSettings feed;
  std::string current_version;
  std::filesystem::path program;
  EventDelivery deliver;
  // Set when the plugin goes: a transfer in flight stops at its next turn.
  std::atomic<bool> abandon = false;
  bool busy = false;
  std::optional<UpdateOffer> offer;
  std::shared_ptr<VerifiedUpdate> downloaded;

  void progress(nlohmann::ordered_json payload) {
    deliver(kUpdateProgressEvent, write_compact_json(payload));
  }
};

UpdaterPlugin::UpdaterPlugin(UpdateFeedSettings feed, std::string current_version,
                             std::filesystem::path program, EventDelivery deliver)
    : shared_(std::make_shared<Shared>()) {
  shared_->feed = std::move(feed);
  shared_->current_version = std::move(current_version);
  shared_->program = std::move(program);
  shared_->deliver = std::move(deliver);
}

UpdaterPlugin::~UpdaterPlugin() {
  shared_->abandon = true;
  if (worker_.joinable()) worker_.join();
}

bool UpdaterPlugin::start_worker(std::function<void()> work) {
  // One operation at a time: the thread of the last one has handed its
  // result to the main loop (that is what ended it), so this join is short.
  if (worker_.joinable()) worker_.join();
  try {
    worker_ = std::thread(std::move(work));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool UpdaterPlugin::handle(std::string_view command, std::string_view args_json, ReplySink& reply) {
  const bool check = command == "check";
  const bool download = command == "download" || command == "download_and_install";
  const bool install = command == "install" || command == "download_and_install";
  if (!check && !download && !install) return false;
  auto fail = [&](const std::string& text) {
    reply(CommandReply::failure(text));
    return true;
  };

  CommandArguments args(command, CommandPayload::json(args_json));
  Shared& shared = *shared_;
  if (shared.busy) return fail("an update operation is already running");
  // The reply goes with the worker; it comes back here when none can start.
  auto start = [&](auto work) {
    shared.busy = true;
    auto sink = std::make_shared<ReplySink>(std::move(reply));
    if (start_worker([work = std::move(work), sink]() mutable { work(std::move(*sink)); })) return true;
    shared.busy = false;
    (*sink)(CommandReply::failure("the update could not be started: no thread is available"));
    return true;
  };

  if (check) {
    Result<std::chrono::milliseconds> limit = read_update_check_limit(args);
    if (!limit.ok()) return fail(limit.error().display());
    return start([shared = shared_, limit = *limit](ReplySink reply) {
      auto result = std::make_shared<Result<std::optional<UpdateOffer>>>(
          check_for_update(shared->feed, shared->current_version, limit, &shared->abandon));
      on_main_thread([shared, result, reply = std::move(reply)] {
        shared->busy = false;
        if (!result->ok()) return reply(CommandReply::failure(result->error().display()));
        // A new check replaces what an earlier one offered or downloaded.
        shared->offer = result->value();
        shared->downloaded.reset();
        reply(
            plugin_success(shared->offer ? update_record(*shared->offer) : nlohmann::ordered_json(nullptr)));
      });
    });
  }

  // The page names the update it means; it must be the one offered.
  if (!shared.offer) return fail("no update has been offered; check for updates first");
  Result<std::optional<NamedUpdate>> named = args.optional<NamedUpdate>("update");
  if (!named.ok()) return fail(named.error().display());
  if (*named && (*named)->version != shared.offer->version) {
    return fail("the update " + (*named)->version + " is not the one offered; check for updates again");
  }

  // Writing and flushing a whole program file takes a while: the window
  // keeps drawing meanwhile.
  if (!download) {
    if (!shared.downloaded || shared.downloaded->version != shared.offer->version) {
      return fail("the update has not been downloaded yet");
    }
    return start([shared = shared_, held = std::exchange(shared.downloaded, nullptr)](ReplySink reply) {
      auto installed = std::make_shared<Status>(install_update(std::move(*held)));
      on_main_thread([shared, installed, reply = std::move(reply)] {
        shared->busy = false;
        if (!installed->ok()) return reply(CommandReply::failure(installed->error().display()));
        reply(plugin_success(nullptr));
      });
    });
  }

  return start([shared = shared_, offer = *shared.offer, install](ReplySink reply) {
    DownloadObserver observer{
        [shared](std::optional<std::uint64_t> length) {
          nlohmann::ordered_json data{{"contentLength", length ? nlohmann::ordered_json(*length) : nullptr}};
          on_main_thread([shared, data] { shared->progress({{"event", "Started"}, {"data", data}}); });
        },
        [shared](std::size_t chunk) {
          on_main_thread([shared, chunk] {
            shared->progress({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
          });
        }};
    DownloadLimits limits;
    limits.abandon = &shared->abandon;
    Result<VerifiedUpdate> downloaded =
        download_update(shared->feed, offer, shared->program, observer, limits);
    if (!downloaded.ok()) {
      return on_main_thread([shared, error = downloaded.error().display(), reply = std::move(reply)] {
        shared->busy = false;
        reply(CommandReply::failure(error));
      });
    }
    on_main_thread([shared] { shared->progress({{"event", "Finished"}}); });
    if (!install) {
      auto held = std::make_shared<VerifiedUpdate>(std::move(downloaded).value());
      return on_main_thread([shared, held, reply = std::move(reply)] {
        shared->busy = false;
        shared->downloaded = held;
        reply(plugin_success(nullptr));
      });
    }
    auto installed = std::make_shared<Status>(install_update(std::move(downloaded).value()));
    on_main_thread([shared, installed, reply = std::move(reply)] {
      shared->busy = false;
      if (!installed->ok()) return reply(CommandReply::failure(installed->error().display()));
      reply(plugin_success(nullptr));
    });
  });
}

}  // namespace keyloft
