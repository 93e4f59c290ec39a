/*
 * Carries out the page's requests to open an address, show a file or folder, restart and exit. A
 * request is checked first and a refusal is answered at once; an accepted launch moves the reply
 * sink into a heap job that GLib hands back to a completion callback, which answers and frees it.
 * Revealing asks the file manager over the session bus and falls back to opening the folder
 * through the same launch path. Handlers return false, with the reply untouched, for a command
 * that is not theirs.
 */
#include "shell/os_plugins.h"

#include <gio/gio.h>

#include <cstdint>
#include <memory>

#include "lib/opener_scope.h"

namespace keyloft {

namespace {

struct LaunchJob {
  ReplySink reply;
};

// Frees the error once its text has been used, so the caller must not touch it afterwards.
void reply_with(LaunchJob& job, GError* error) {
  if (error != nullptr) {
    job.reply(CommandReply::failure(error->message));
    g_error_free(error);
  } else {
    job.reply(plugin_success(nullptr));
  }
}

// GLib calls this once per launch; the unique_ptr takes back the job that launch_uri allocated and
// frees it after the reply.
void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LaunchJob> job(static_cast<LaunchJob*>(data));
  GError* error = nullptr;
  (void)g_app_info_launch_default_for_uri_finish(result, &error);
  reply_with(*job, error);
}

void launch_uri(const std::string& uri, ReplySink reply) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched,
                                          new LaunchJob{std::move(reply)});
}

// The folder is kept because the fallback runs only after the bus has answered, when handle has
// returned and freed its own strings.
struct RevealJob {
  ReplySink reply;
  std::string folder_uri;
};

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (answer != nullptr) {
    g_variant_unref(answer);
    return job->reply(plugin_success(nullptr));
  }
  // No file manager on the bus: its folder is the next best thing.
  g_error_free(error);
  // Moving the reply passes the duty to answer on to on_launched; this job is freed when the
  // function ends.
  launch_uri(job->folder_uri, std::move(job->reply));
}

// Listens on the window in the bubbling phase, so that every handler of the
// page has had the click first.
constexpr char kOpenerScript[] = R"js((() => {
  "use strict";
  const schemes = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (_) { return; }
    if (!schemes.has(url.protocol)) return;
    event.preventDefault();
    window.__KEYLOFT__.invoke("opener:open_url", { url: url.href }).catch(() => {});
  });
})();
)js";

}  // namespace

const std::string& opener_page_script() {
  static const std::string script = kOpenerScript;
  return script;
}

bool OpenerPlugin::handle(std::string_view command, std::string_view args_json, ReplySink& reply) {
  if (command != "open_url" && command != "reveal_item_in_dir") return false;
  CommandArguments args(command, CommandPayload::json(args_json));
  if (command == "open_url") {
    Result<std::string> url = args.required<std::string>("url");
    // The scope decides here whatever the page script let through, since a page can also invoke
    // the command directly. The reply is moved only in the branch that launches.
    if (!url.ok()) {
      reply(CommandReply::failure(url.error().display()));
    } else if (!opener_allows(scope_, *url)) {
      reply(CommandReply::failure("Not allowed to open url " + *url));
    } else {
      launch_uri(*url, std::move(reply));
    }
    return true;
  }
  Result<std::string> path = args.required<std::string>("path");
  if (!path.ok()) {
    reply(CommandReply::failure(path.error().display()));
    return true;
  }
  // The system reads a path only up to a NUL, so it would show another item
  // than the one named.
  if (path->find('\0') != std::string::npos) {
    reply(CommandReply::failure("Not allowed to reveal path " + *path));
    return true;
  }
  GFile* file = g_file_new_for_path(path->c_str());
  // A relative path would be resolved against the process's working directory, so only absolute
  // ones pass.
  if (!g_path_is_absolute(path->c_str()) || !g_file_query_exists(file, nullptr)) {
    g_object_unref(file);
    reply(CommandReply::failure("no such file or folder: " + *path));
    return true;
  }
  gchar* item_uri = g_file_get_uri(file);
  GFile* parent = g_file_get_parent(file);
  // For /srv/data/b.txt this is the address of /srv/data; the root has no parent and stands for
  // itself.
  gchar* folder_uri = g_file_get_uri(parent != nullptr ? parent : file);
  auto* job = new RevealJob{std::move(reply), folder_uri};
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_error_free(error);
    std::unique_ptr<RevealJob> owned(job);
    launch_uri(owned->folder_uri, std::move(owned->reply));
  } else {
    // The ^as format takes a null-terminated array and copies its strings, so item_uri can be
    // freed below while the call is still pending.
    const gchar* items[] = {item_uri, nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_shown, job);
    g_object_unref(bus);
  }
  g_free(item_uri);
  g_free(folder_uri);
  if (parent != nullptr) g_object_unref(parent);
  g_object_unref(file);
  return true;
}

bool ProcessPlugin::handle(std::string_view command, std::string_view args_json, ReplySink& reply) {
  if (command != "restart" && command != "exit") return false;
  if (command == "restart") {
    // Returns only when the program could not be started again.
    reply(CommandReply::failure(restart_program(program_).display()));
    return true;
  }
  CommandArguments args(command, CommandPayload::json(args_json));
  Result<std::optional<std::int64_t>> code = args.optional<std::int64_t>("code");
  if (!code.ok()) {
    reply(CommandReply::failure(code.error().display()));
    return true;
  }
  // The answer goes out before exit_, which ends the event loop that replies depend on. Without a
  // code the loop ends with 0.
  reply(plugin_success(nullptr));
  exit_(static_cast<int>(code->value_or(0)));
  return true;
}

}  // namespace keyloft
