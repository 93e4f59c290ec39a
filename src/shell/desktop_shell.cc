#include "shell/desktop_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "monitoring/fatal_stop.h"
#include "platform/app_data_dir.h"
#include "platform/credential_store.h"
#include "platform/process.h"
#include "shared/app_state.h"
#include "shared/json/reply_writer.h"
#include "shared/secret_buffer.h"
#include "shell/app_scheme.h"
#include "shell/automation_seam.h"
#include "shell/channel/analytics_plugin.h"
#include "shell/channel/page_bridge.h"
#include "shell/channel/reply_sink.h"
#include "shell/channel/shell_plugins.h"
#include "shell/dialog_plugin.h"
#include "shell/file_drops.h"
#include "shell/main_thread.h"
#include "shell/navigation_guard.h"
#include "shell/network_plugins.h"
#include "shell/os_plugins.h"
#include "shell/web_features.h"

namespace keyloft {

namespace {

// The page's scripts run in the application's own documents only.
constexpr const char* kAppPagePatterns[] = {"keyloft://localhost/*", nullptr};

constexpr char kDropEvent[] = "drag-drop";

class DesktopApplication;

// The core's view of the shell.
class DesktopAppHandle : public AppHandle {
 public:
  // The Secret Service is reached while the window starts, so that the
  // page's first workspace_status does not wait for that.
  explicit DesktopAppHandle(DesktopApplication& application)
      : application_(application), credentials_(make_secret_service_store()) {
    credentials_->reach_in_background();
  }

  // The usage-analytics client, which exists only while the switch is on.
  void set_analytics_client(AnalyticsClient* client) { analytics_ = client; }

  void manage_state(std::shared_ptr<AppState> state) override {
    std::lock_guard lock(mutex_);
    // The registry holds one state for the process: the first stays.
    if (!state_) state_ = std::move(state);
  }

  std::shared_ptr<AppState> state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }

  Status set_main_window_default_icon() override;

  Result<std::filesystem::path> app_data_dir() const override { return resolve_app_data_dir(); }

  bool track_event(const std::string& name, const nlohmann::json& properties) override {
    return analytics_ != nullptr && analytics_->track(name, properties);
  }

  CredentialStore& credential_store() override { return *credentials_; }

  void emit(const std::string& event, const std::string& payload_json) override;

 private:
  DesktopApplication& application_;
  AnalyticsClient* analytics_ = nullptr;  // set before the event loop runs
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
  const std::unique_ptr<CredentialStore> credentials_;
};

class DesktopApplication : public ShellApplication, private AutomationTarget {
 public:
  DesktopApplication(ShellOptions options, const std::vector<PluginRegistration>& registrations,
                     SetupHook setup_hook, AppCommandHandler command_handler, AppContext context)
      : options_(std::move(options)),
        context_(std::move(context)),
        setup_hook_(std::move(setup_hook)),
        command_handler_(std::move(command_handler)),
        handle_(*this) {
    for (const PluginRegistration& registration : registrations) add_plugin(registration);
    plugins_.emplace("app", std::make_unique<AppInfoPlugin>(context_));
    plugins_.emplace(
        "event", std::make_unique<EventPlugin>(subscriptions_,
                                               [this](const std::string& event, const std::string& payload) {
                                                 deliver_event(event, payload);
                                               }));
  }

  ~DesktopApplication() override {
    // Calls still waiting when the program ends go unanswered: their page is
    // gone. A plugin that lets a sink go while it is torn down then finds
    // nothing to answer.
    for (const auto& [id, reply] : waiting_replies_) webkit_script_message_reply_unref(reply);
    waiting_replies_.clear();
  }
  DesktopApplication(const DesktopApplication&) = delete;
  DesktopApplication& operator=(const DesktopApplication&) = delete;

  int run_event_loop() override {
    // A restart keeps this process, so what the earlier image started (the
    // old window's web processes, which end once the exec has closed their
    // connections) are children of this one now, and nothing else knows to
    // wait for them. GLib waits for each as it ends, as for its own children.
    // Only those: a child this image started has its own waiter.
    for (const int pid : options_.inherited_children)
      g_child_watch_add(
          pid, [](GPid, gint, gpointer) {}, nullptr);
    gtk_app_ = gtk_application_new(context_.config.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(gtk_app_, "activate", G_CALLBACK(on_activate), this);
    // The program's own options were read already; GApplication sees none.
    char program[] = "keyloft";
    char* argv[] = {program, nullptr};
    const int status = g_application_run(G_APPLICATION(gtk_app_), 1, argv);
    return exit_code_.value_or(status);
  }

  // The window labelled `label`, or null.
  GtkWindow* window(std::string_view label) const {
    return label == kMainWindowLabel && main_window_ != nullptr ? GTK_WINDOW(main_window_) : nullptr;
  }
  const AppContext& context() const { return context_; }

  // Ends the event loop; run_event_loop then answers `code` (process control).
  void request_exit(int code) {
    exit_code_ = code;
    if (gtk_app_ != nullptr) g_application_quit(G_APPLICATION(gtk_app_));
  }

  // Main thread only: hands the event to the page when it listens to it.
  void deliver_event(const std::string& event, const std::string& payload_json) {
    if (view_ == nullptr || !subscriptions_.has_listener(event)) return;
    const std::string script = event_delivery_script(event, payload_json);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
  }

 private:
  void add_plugin(const PluginRegistration& registration) {
    const std::string& id = registration.identifier;
    if (id == kOpenerPlugin) {
      plugins_.emplace(id, std::make_unique<OpenerPlugin>(context_.permissions.global_scope(kOpenerPlugin)));
    } else if (id == kDialogPlugin) {
      auto dialogs = std::make_unique<DialogPlugin>([this] { return window(kMainWindowLabel); });
      dialogs_ = dialogs.get();
      plugins_.emplace(id, std::move(dialogs));
    } else if (id == kProcessPlugin) {
      plugins_.emplace(
          id, std::make_unique<ProcessPlugin>(options_.program, [this](int code) { request_exit(code); }));
    } else if (id == kUpdaterPlugin) {
      plugins_.emplace(id, std::make_unique<UpdaterPlugin>(
                               update_feed_settings(), context_.package.version.text(), options_.program.path,
                               [this](const std::string& event, const std::string& payload) {
                                 deliver_event(event, payload);
                               }));
    } else if (id == kAnalyticsPlugin) {
      AnalyticsClientOptions analytics;
      analytics.endpoint = KEYLOFT_ANALYTICS_ENDPOINT;
      analytics.app_key = registration.settings.value("app_key", "");
      analytics.app_version = context_.package.version.text();
      analytics_ = std::make_unique<AnalyticsClient>(std::move(analytics));
      handle_.set_analytics_client(analytics_.get());
      plugins_.emplace(id, std::make_unique<AnalyticsPlugin>(*analytics_));
    }
  }

  // The feed of the configuration, which is the build's: nothing at run
  // time, a driver included, points the updater elsewhere.
  UpdateFeedSettings update_feed_settings() const {
    const nlohmann::ordered_json& updater = context_.config.plugins.at(kUpdaterPlugin);
    UpdateFeedSettings feed;
    const nlohmann::ordered_json& endpoints = updater.at("endpoints");
    if (!endpoints.empty() && endpoints.front().is_string())
      feed.endpoint = endpoints.front().get<std::string>();
    feed.pubkey = updater.at("pubkey").get<std::string>();
    return feed;
  }

  // The automation seam (end-to-end tests only).
  void answer_next_pick(std::optional<std::string> path, std::chrono::milliseconds delay) override {
    if (dialogs_ != nullptr) dialogs_->answer_next_pick(std::move(path), delay);
  }
  void inject_drag(const std::string& type, const std::vector<std::string>& paths) override {
    deliver_drop_event(type, paths);
  }

  void deliver_drop_event(const std::string& type, const std::vector<std::string>& paths) {
    deliver_event(kDropEvent, write_compact_json(drop_event_payload(type, paths)));
  }

  static void on_activate(GtkApplication*, gpointer data) {
    static_cast<DesktopApplication*>(data)->activate();
  }

  void activate() {
    if (activated_) return;
    activated_ = true;
    for (const WindowConfig& window : context_.config.windows) {
      if (window.create) create_window(window);
    }
    // The window exists; the setup hook runs once, before any call can be
    // delivered (calls arrive through this same main loop).
    Status setup = setup_hook_(handle_);
    if (!setup.ok()) fatal_stop(setup_failure_text(setup.error().display()));
  }

  // The one web context of the application; an incognito window keeps no
  // website data on disk.
  WebKitWebContext* web_context(bool incognito) {
    if (web_context_ != nullptr) return web_context_;
    web_context_ = incognito ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
    register_app_scheme(web_context_, context_.assets);
    if (options_.automation) {
      route_network_nowhere(web_context_);
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return web_context_;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<DesktopApplication*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    const SemanticVersion& version = self->context_.package.version;
    webkit_application_info_set_name(info, self->context_.package.name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(version.major),
                                        static_cast<guint64>(version.minor),
                                        static_cast<guint64>(version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_web_view), data);
  }

  // The driver's browsing context is the one window's web view.
  static WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<DesktopApplication*>(data)->view_;
  }

  WebKitUserContentManager* bridge_content_manager() {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler,
                                                                           kBridgeWorld);
    const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), this);
    WebKitUserScript* page_world =
        webkit_user_script_new(page_world_bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppPagePatterns, nullptr);
    WebKitUserScript* isolated_world = webkit_user_script_new_for_world(
        isolated_world_bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, kAppPagePatterns, nullptr);
    webkit_user_content_manager_add_script(manager, isolated_world);
    webkit_user_content_manager_add_script(manager, page_world);
    webkit_user_script_unref(isolated_world);
    webkit_user_script_unref(page_world);
    auto add_page_script = [manager](const std::string& source) {
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppPagePatterns, nullptr);
      webkit_user_content_manager_add_script(manager, script);
      webkit_user_script_unref(script);
    };
    if (plugins_.count(kOpenerPlugin) != 0) add_page_script(opener_page_script());
    if (options_.automation) add_page_script(automation_page_script());
    return manager;
  }

  void create_window(const WindowConfig& config) {
    // The command channel and everything granted belong to the window `main`.
    if (config.label != kMainWindowLabel) return;
    GtkWidget* window = gtk_application_window_new(gtk_app_);
    apply_window_config(GTK_WINDOW(window), config);

    WebKitUserContentManager* manager = bridge_content_manager();
    GtkWidget* view = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(config.incognito), "user-content-manager", manager,
        "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(manager);
    configure_web_view(WEBKIT_WEB_VIEW(view), config);
    keep_from_connecting_ahead(WEBKIT_WEB_VIEW(view));
    scroll_areas_with_the_page(WEBKIT_WEB_VIEW(view));
    const std::string home = app_page_uri(config.url);
    attach_navigation_guard(WEBKIT_WEB_VIEW(view), context_.permissions.global_scope("opener"), home);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    // The page (or the driver in automation) closing its view closes the window.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    attach_file_drops(view, config.drag_drop_enabled,
                      [this](const std::string& type, const std::vector<std::string>& paths) {
                        deliver_drop_event(type, paths);
                      });
    // Under a driver the page's alert and confirm stay the web view's, which
    // the driver answers.
    if (!options_.automation) attach_native_script_dialogs(WEBKIT_WEB_VIEW(view));
    gtk_container_add(GTK_CONTAINER(window), view);

    main_window_ = window;
    view_ = WEBKIT_WEB_VIEW(view);
    webkit_web_view_load_uri(view_, home.c_str());
    if (config.visible) {
      gtk_widget_show_all(window);
      if (config.focus) gtk_window_present(GTK_WINDOW(window));
    }
  }

  static void apply_window_config(GtkWindow* window, const WindowConfig& config) {
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
    gtk_window_set_deletable(window, config.closable ? TRUE : FALSE);
    gtk_window_set_accept_focus(window, config.focusable ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_keep_above(window, config.always_on_top ? TRUE : FALSE);
    gtk_window_set_keep_below(window, config.always_on_bottom ? TRUE : FALSE);
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (config.x && config.y)
      gtk_window_move(window, static_cast<int>(*config.x), static_cast<int>(*config.y));
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_width || config.min_height) {
      geometry.min_width = static_cast<int>(config.min_width.value_or(0));
      geometry.min_height = static_cast<int>(config.min_height.value_or(0));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
      geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
      hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
  }

  static void configure_web_view(WebKitWebView* view, const WindowConfig& config) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
#ifdef NDEBUG
    constexpr bool kDevtoolsByDefault = false;
#else
    constexpr bool kDevtoolsByDefault = true;
#endif
    webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(kDevtoolsByDefault));
    webkit_settings_set_enable_javascript(settings, config.javascript_disabled ? FALSE : TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
    if (config.background_color) {
      GdkRGBA color;
      if (gdk_rgba_parse(&color, config.background_color->c_str()))
        webkit_web_view_set_background_color(view, &color);
    }
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document: the old one's listeners went with it.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<DesktopApplication*>(data)->subscriptions_.clear();
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    static_cast<DesktopApplication*>(data)->answer_call(value, reply);
    return TRUE;
  }

  // Exactly one reply for every call: at once for the application's
  // commands, later for a plugin command that waits on the user or the
  // network. The reply goes back as text that the web view itself turns
  // into the page's value: a value of ours would belong to the JavaScript
  // context the message came in, which the web view drops after a quiet
  // spell, while it reads the reply in the context it holds at that time.
  // So nothing of the engine is kept across the wait; the sink the plugins
  // hold carries only this call's number, and whichever thread answers it,
  // the reply is handed over here, on the main thread.
  void answer_call(JSCValue* value, WebKitScriptMessageReply* reply) {
    const std::uint64_t id = next_call_++;
    waiting_replies_.emplace(id, webkit_script_message_reply_ref(reply));
    ReplySink sink = main_thread_reply_sink(
        on_main_thread, [this, id](const std::string& envelope) { return_envelope(id, envelope); });
    deliver_call(value, sink);
  }

  // Main thread only. The page's bridge reads the envelope back from the
  // reply's error text, the one reply that carries plain text.
  void return_envelope(std::uint64_t id, const std::string& envelope) {
    const auto waiting = waiting_replies_.find(id);
    if (waiting == waiting_replies_.end()) return;
    webkit_script_message_reply_return_error_message(waiting->second, envelope.c_str());
    webkit_script_message_reply_unref(waiting->second);
    waiting_replies_.erase(waiting);
  }

  void deliver_call(JSCValue* value, ReplySink& reply) {
    // Only the application's own page reaches the handler (its isolated
    // world exists in the top frame of our documents only); the address is
    // checked again here so that no other document is ever answered.
    const gchar* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    if (uri == nullptr || !is_app_page_uri(uri)) {
      return reply(CommandReply::failure("the command channel answers only the application's own page"));
    }
    if (!jsc_value_is_string(value)) return reply(CommandReply::failure("malformed command call"));
    gchar* text = jsc_value_to_string(value);
    BridgeCall call;
    const bool parsed = parse_bridge_call(text, call);
    wipe_bytes(text, std::strlen(text));
    g_free(text);
    if (!parsed) return reply(CommandReply::failure("malformed command call"));
    if (options_.automation && is_automation_call(call.name)) {
      reply(answer_automation_call(call.name, call.args_json, *this));
    } else if (call.name.find(':') != std::string::npos) {
      route_plugin_call(call.name, call.args_json, {kMainWindowLabel, true}, context_.permissions, plugins_,
                        reply);
    } else {
      reply(command_handler_(call.name, CommandPayload::json(call.args_json), handle_));
    }
    wipe_string(call.args_json);
  }

  ShellOptions options_;
  AppContext context_;
  std::unique_ptr<AnalyticsClient> analytics_;
  // The calls whose reply is still to come, by number; declared before the
  // plugins, whose sinks answer into it, so that it outlives them.
  std::unordered_map<std::uint64_t, WebKitScriptMessageReply*> waiting_replies_;
  std::uint64_t next_call_ = 1;
  PluginMap plugins_;
  SetupHook setup_hook_;
  AppCommandHandler command_handler_;
  EventSubscriptions subscriptions_;
  DesktopAppHandle handle_;
  DialogPlugin* dialogs_ = nullptr;
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  GtkWidget* main_window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool activated_ = false;
  std::optional<int> exit_code_;
};

Status DesktopAppHandle::set_main_window_default_icon() {
  GtkWindow* window = application_.window(kMainWindowLabel);
  const WindowIcon& icon = application_.context().default_window_icon;
  if (window == nullptr || icon.rgba.empty()) return {};
  if (icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) {
    return AppError::message("the default window icon is not " + std::to_string(icon.width) + "x" +
                             std::to_string(icon.height) + " RGBA");
  }
  // The bytes are constant data of the program, so the picture may point at them.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr);
  if (pixbuf == nullptr) return AppError::message("the default window icon could not be converted");
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
  return {};
}

void DesktopAppHandle::emit(const std::string& event, const std::string& payload_json) {
  DesktopApplication* application = &application_;
  on_main_thread([application, event, payload_json] { application->deliver_event(event, payload_json); });
}

}  // namespace

Status DesktopShellBuilder::set_process_environment() {
  // The page is flat forms and lists: painted on the CPU (layers and their
  // effects still composited) it starts sooner and uses less memory than
  // through GL, which on a machine without a GPU is a software renderer. The
  // web view's processes inherit it; a value the user set wins.
  return set_environment_default("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
}

void DesktopShellBuilder::add_plugin(PluginRegistration plugin) {
  plugins_.push_back(std::move(plugin));
}

void DesktopShellBuilder::set_setup_hook(SetupHook hook) {
  setup_hook_ = std::move(hook);
}

void DesktopShellBuilder::set_command_handler(AppCommandHandler handler) {
  command_handler_ = std::move(handler);
}

Result<std::unique_ptr<ShellApplication>> DesktopShellBuilder::build(AppContext context) {
  if (!setup_hook_ || !command_handler_)
    return AppError::message("the shell has no setup hook or command handler");
  if (context.config.window(kMainWindowLabel) == nullptr) {
    return AppError::message("the configuration has no window labelled main");
  }
  std::set<std::string> identifiers;
  for (const PluginRegistration& registration : plugins_) {
    if (!identifiers.insert(registration.identifier).second) {
      return AppError::message("plugin " + registration.identifier + " is registered twice");
    }
  }
  return std::unique_ptr<ShellApplication>(new DesktopApplication(
      options_, plugins_, std::move(setup_hook_), std::move(command_handler_), std::move(context)));
}

}  // namespace keyloft
