/*
 * Serves the page's file picks and message boxes with GTK dialogs that never block the main loop.
 * A command's arguments are parsed, the dialog is shown, and the `ReplySink` moves into a heap job
 * that travels as the signal's user data until the response handler answers and frees it. The
 * page's own alert and confirm take the same path, with a reference to WebKit's dialog in place of
 * the reply. A pick prepared through `answer_next_pick` skips the dialog but is turned into an
 * answer by the same function.
 */
#include "shell/dialog_plugin.h"

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/utf8.h"

namespace keyloft {

namespace {

// Allocated by `open` and owned by the dialog's response handler, which deletes it; one job
// therefore serves one response.
struct PickJob {
  ReplySink reply;
  bool multiple = false;
};

// The answer to the page for the chosen paths: null for none, else the path
// (an array with `multiple`). A file name is bytes, the page's text is
// Unicode: a choice that is not UTF-8 is refused with the import's own text
// rather than handed over with replacement characters.
CommandReply pick_reply(const std::vector<std::string>& chosen, bool multiple) {
  // The early return also covers `paths.front()` below, which needs at least one element.
  if (chosen.empty()) return plugin_success(nullptr);
  nlohmann::ordered_json paths = nlohmann::ordered_json::array();
  for (const std::string& path : chosen) {
    // One bad name refuses the whole selection, even when the other paths are valid.
    if (!is_valid_utf8(path)) return CommandReply::failure(std::string(kNonUtf8PathText));
    paths.push_back(path);
  }
  // With `multiple` a single choice still arrives as an array: ["/a/x"] rather than "/a/x".
  return plugin_success(multiple ? paths : paths.front());
}

// A pick the automation seam answers late.
struct LatePick {
  ReplySink reply;
  CommandReply answer;
};

// Only moves the answer out and leaves `late` alone: the destroy function given to
// `g_timeout_add_full` deletes it once the source is removed, so deleting it here would free it
// twice.
gboolean answer_late_pick(gpointer data) {
  auto* late = static_cast<LatePick*>(data);
  late->reply(std::move(late->answer));
  return G_SOURCE_REMOVE;
}

// The list and its strings belong to the caller, so each name is copied before both are freed.
// Names keep the bytes of the file system, which is why `pick_reply` has to check them. An empty
// list gives an empty vector.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  std::vector<std::string> paths;
  for (GSList* item = files; item != nullptr; item = item->next) {
    paths.emplace_back(static_cast<const char*>(item->data));
  }
  g_slist_free_full(files, g_free);
  return paths;
}

// Any response other than accept, such as cancel or closing the picker, leaves `chosen` empty,
// which the page receives as null.
void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PickJob> job(static_cast<PickJob*>(data));
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_paths(GTK_FILE_CHOOSER(dialog));
  job->reply(pick_reply(chosen, job->multiple));
  // Gives back the reference that `gtk_file_chooser_native_new` returned to `open`. It comes last
  // because the chosen names are read from this object.
  g_object_unref(dialog);
}

// One entry of the picker's file type list. Extensions are written without a dot, and "*" stands
// for every file.
struct PickFilter {
  std::string name;
  std::vector<std::string> extensions;
};
constexpr auto json_layout(std::type_identity<PickFilter>) {
  return json_record<PickFilter>("DialogFilter", json_field("name", &PickFilter::name),
                                 json_field("extensions", &PickFilter::extensions));
}

void add_filters(GtkFileChooser* chooser, const std::vector<PickFilter>& filters) {
  for (const PickFilter& entry : filters) {
    // The new filter's floating reference is taken over by the chooser when it is added, so there
    // is nothing to release here.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, entry.name.c_str());
    for (const std::string& extension : entry.extensions) {
      // "env" becomes "*.env", while "*" stays as it is: "*.*" would miss names without a dot.
      const std::string pattern = extension == "*" ? "*" : "*." + extension;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

enum class MessageKind { Info, Warning, Error };
constexpr auto json_layout(std::type_identity<MessageKind>) {
  return json_enum<MessageKind>("MessageKind", json_variant("info", MessageKind::Info),
                                json_variant("warning", MessageKind::Warning),
                                json_variant("error", MessageKind::Error));
}

enum class MessageButtons { Ok, OkCancel, YesNo };
constexpr auto json_layout(std::type_identity<MessageButtons>) {
  return json_enum<MessageButtons>("MessageButtons", json_variant("ok", MessageButtons::Ok),
                                   json_variant("ok_cancel", MessageButtons::OkCancel),
                                   json_variant("yes_no", MessageButtons::YesNo));
}

// An existing directory is simply opened. Otherwise a save splits the path, so "/home/a/x.env"
// opens /home/a and suggests x.env, and an open preselects the file itself.
void start_at(GtkFileChooser* chooser, const std::string& path, bool save) {
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (save) {
    gchar* folder = g_path_get_dirname(path.c_str());
    gchar* name = g_path_get_basename(path.c_str());
    // When the folder does not exist the chooser keeps its own starting place, but the name is
    // still suggested. A bare "x.env" has the dirname ".", the current directory.
    if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
    gtk_file_chooser_set_current_name(chooser, name);
    g_free(folder);
    g_free(name);
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

// Gives an empty string for no window or an untitled one; `message_box` then sets no title.
std::string title_of(GtkWindow* window) {
  const gchar* title = window != nullptr ? gtk_window_get_title(window) : nullptr;
  return title != nullptr ? title : "";
}

struct MessageJob {
  ReplySink reply;
};

// Cancel, No and closing the box by the window manager all count as false.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageJob> job(static_cast<MessageJob*>(data));
  job->reply(plugin_success(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES));
  // A GtkDialog stays open after a response until it is destroyed.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Returns the box not yet shown, so that the caller can connect its response handler first.
// `parent` may be null.
GtkWidget* message_box(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons,
                       const std::string& title, const std::string& text) {
  // The text is passed as an argument to "%s", so a percent sign in the page's message is printed
  // and not read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                             buttons, "%s", text.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  return dialog;
}

// Holds a reference of its own to WebKit's dialog, which keeps it alive after the signal handler
// has returned and until the user answers.
struct ScriptDialogJob {
  WebKitScriptDialog* dialog;
};

void on_script_dialog_response(GtkDialog* box, gint response, gpointer data) {
  std::unique_ptr<ScriptDialogJob> job(static_cast<ScriptDialogJob*>(data));
  // An alert has no result; only a confirm may be given one, and it must be set before the close
  // lets the page go on.
  if (webkit_script_dialog_get_dialog_type(job->dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(job->dialog, response == GTK_RESPONSE_OK ? TRUE : FALSE);
  }
  webkit_script_dialog_close(job->dialog);
  webkit_script_dialog_unref(job->dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // FALSE passes prompts and the question before leaving a page on to WebKit's default handling.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // For a view that is in no window, `gtk_widget_get_toplevel` returns the topmost widget, which
  // need not be a window.
  GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = message_box(parent, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                               confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, title_of(parent),
                               webkit_script_dialog_get_message(dialog));
  // The page waits for the answer; the box answers it when it closes.
  g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response),
                   new ScriptDialogJob{webkit_script_dialog_ref(dialog)});
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace

// Every field may be missing; `open` picks the defaults. The type is completed here because
// `PickFilter` is local to this file.
struct DialogPlugin::PickOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::optional<bool> directory;
  std::optional<bool> multiple;
  // Folders are picked with all they hold; there is nothing else to grant.
  std::optional<bool> recursive;
  std::optional<std::vector<PickFilter>> filters;
};

constexpr auto json_layout(std::type_identity<DialogPlugin::PickOptions>) {
  using R = DialogPlugin::PickOptions;
  return json_record<R>("DialogOptions", json_field("title", &R::title),
                        json_field("defaultPath", &R::default_path), json_field("directory", &R::directory),
                        json_field("multiple", &R::multiple), json_field("recursive", &R::recursive),
                        json_field("filters", &R::filters));
}

// False means the command is not one of these, and `reply` is then untouched and still the
// caller's. After true it has been used or moved away, even when the arguments were bad.
bool DialogPlugin::handle(std::string_view command, std::string_view args_json, ReplySink& reply) {
  if (command != "open" && command != "save" && command != "message") return false;
  CommandArguments args(command, CommandPayload::json(args_json));
  if (command == "message") {
    message(args, std::move(reply));
    return true;
  }
  Result<std::optional<PickOptions>> options = args.optional<PickOptions>("options");
  if (!options.ok()) {
    reply(CommandReply::failure(options.error().display()));
  } else {
    open(options->value_or(PickOptions{}), command == "save", std::move(reply));
  }
  return true;
}

void DialogPlugin::open(const PickOptions& options, bool save, ReplySink reply) {
  const bool directory = options.directory.value_or(false);
  // A save answers one path at most, whatever the page asked for.
  const bool multiple = !save && options.multiple.value_or(false);

  // The outer optional says that an answer is prepared, the inner one whether it is a path or a
  // cancel. A save neither uses nor clears it.
  if (!save && next_pick_) {
    // The exchange empties the member, so the answer serves one pick and the next shows a dialog
    // again.
    std::optional<std::string> path = std::exchange(next_pick_, std::nullopt).value();
    std::vector<std::string> chosen;
    if (path) chosen.push_back(std::move(*path));
    const auto delay = std::exchange(next_pick_delay_, std::chrono::milliseconds{0});
    // Without a delay the page is answered before `open` returns; otherwise the timeout source
    // owns `late`.
    if (delay.count() == 0) return reply(pick_reply(chosen, multiple));
    auto* late = new LatePick{std::move(reply), pick_reply(chosen, multiple)};
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), answer_late_pick, late,
                       [](gpointer data) { delete static_cast<LatePick*>(data); });
    return;
  }

  // `save` wins over `directory` here and in the title.
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string shown_title = options.title.value_or(save        ? "Save File"
                                                         : directory ? "Open Folder"
                                                                     : "Open File");
  // The returned object is owned by this code, not by the parent, and lives until
  // `on_pick_response` releases it.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(shown_title.c_str(), parent_(), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options.filters) add_filters(chooser, *options.filters);
  // An empty path counts as none.
  if (options.default_path && !options.default_path->empty()) start_at(chooser, *options.default_path, save);
  auto* job = new PickJob{std::move(reply), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_pick_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void DialogPlugin::message(CommandArguments& args, ReplySink reply) {
  // Uses `reply` by reference, which holds only while it has not been moved; the move therefore
  // waits until every argument is read. The first bad argument ends the command with no box shown.
  auto fail = [&](const AppError& error) { reply(CommandReply::failure(error.display())); };
  Result<std::string> text = args.required<std::string>("message");
  if (!text.ok()) return fail(text.error());
  Result<std::optional<std::string>> title = args.optional<std::string>("title");
  if (!title.ok()) return fail(title.error());
  Result<std::optional<MessageKind>> kind = args.optional<MessageKind>("kind");
  if (!kind.ok()) return fail(kind.error());
  Result<std::optional<MessageButtons>> buttons = args.optional<MessageButtons>("buttons");
  if (!buttons.ok()) return fail(buttons.error());

  // A missing `kind` is an empty optional, which equals no value, and so ends at the info type.
  // The buttons below fall back to OK in the same way.
  const GtkMessageType type = *kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                              : *kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                            : GTK_MESSAGE_INFO;
  const GtkButtonsType button_set = *buttons == MessageButtons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                                    : *buttons == MessageButtons::YesNo  ? GTK_BUTTONS_YES_NO
                                                                         : GTK_BUTTONS_OK;
  GtkWindow* parent = parent_();
  // Only a missing title is replaced by the window's.
  GtkWidget* box = message_box(parent, type, button_set, title->value_or(title_of(parent)), *text);
  g_signal_connect(box, "response", G_CALLBACK(on_message_response), new MessageJob{std::move(reply)});
  gtk_widget_show(box);
}

void attach_native_script_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace keyloft
