#include "shell/dialog_plugin.h"

#include <memory>
#include <utility>
#include <vector>

#include "shared/utf8.h"

namespace keyloft {

namespace {

struct PickJob {
  ReplySink reply;
  bool multiple = false;
};

// The answer to the page for the chosen paths: null for none, else the path
// (an array with `multiple`). A file name is bytes, the page's text is
// Unicode: a choice that is not UTF-8 is refused with the import's own text
// rather than handed over with replacement characters.
CommandReply pick_reply(const std::vector<std::string>& chosen, bool multiple) {
  if (chosen.empty()) return plugin_success(nullptr);
  nlohmann::ordered_json paths = nlohmann::ordered_json::array();
  for (const std::string& path : chosen) {
    if (!is_valid_utf8(path)) return CommandReply::failure(std::string(kNonUtf8PathText));
    paths.push_back(path);
  }
  return plugin_success(multiple ? paths : paths.front());
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  std::vector<std::string> paths;
  for (GSList* item = files; item != nullptr; item = item->next) {
    paths.emplace_back(static_cast<const char*>(item->data));
  }
  g_slist_free_full(files, g_free);
  return paths;
}

void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PickJob> job(static_cast<PickJob*>(data));
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_paths(GTK_FILE_CHOOSER(dialog));
  job->reply(pick_reply(chosen, job->multiple));
  g_object_unref(dialog);
}

// Adds the filters [{name, extensions}]; a malformed entry is refused.
Status add_filters(GtkFileChooser* chooser, const PluginArgs& options) {
  const nlohmann::json& filters = options.member("filters");
  if (filters.is_null()) return {};
  if (!filters.is_array()) return options.invalid("filters", "expected an array of {name, extensions}");
  for (const nlohmann::json& entry : filters) {
    const auto name = entry.is_object() ? entry.find("name") : entry.end();
    const auto extensions = entry.is_object() ? entry.find("extensions") : entry.end();
    if (!entry.is_object() || name == entry.end() || !name->is_string() || extensions == entry.end() ||
        !extensions->is_array()) {
      return options.invalid("filters", "expected an array of {name, extensions}");
    }
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name->get_ref<const std::string&>().c_str());
    for (const nlohmann::json& extension : *extensions) {
      if (!extension.is_string()) {
        g_object_unref(g_object_ref_sink(filter));
        return options.invalid("filters", "an extension is not a string");
      }
      const std::string pattern = "*." + extension.get<std::string>();
      gtk_file_filter_add_pattern(filter, extension.get_ref<const std::string&>() == "*" ? "*" : pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  return {};
}

void start_at(GtkFileChooser* chooser, const std::string& path, bool save) {
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (save) {
    gchar* folder = g_path_get_dirname(path.c_str());
    gchar* name = g_path_get_basename(path.c_str());
    if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
    gtk_file_chooser_set_current_name(chooser, name);
    g_free(folder);
    g_free(name);
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

std::string title_of(GtkWindow* window) {
  const gchar* title = window != nullptr ? gtk_window_get_title(window) : nullptr;
  return title != nullptr ? title : "";
}

struct MessageJob {
  ReplySink reply;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageJob> job(static_cast<MessageJob*>(data));
  job->reply(plugin_success(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

GtkWidget* message_box(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                       const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             buttons, "%s", text.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  return dialog;
}

struct ScriptDialogJob {
  WebKitScriptDialog* dialog;
};

void on_script_dialog_response(GtkDialog* box, gint response, gpointer data) {
  std::unique_ptr<ScriptDialogJob> job(static_cast<ScriptDialogJob*>(data));
  if (webkit_script_dialog_get_dialog_type(job->dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(job->dialog, response == GTK_RESPONSE_OK ? TRUE : FALSE);
  }
  webkit_script_dialog_close(job->dialog);
  webkit_script_dialog_unref(job->dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = message_box(parent, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                               confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
                               title_of(parent), webkit_script_dialog_get_message(dialog));
  // The page waits for the answer; the box answers it when it closes.
  g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response),
                   new ScriptDialogJob{webkit_script_dialog_ref(dialog)});
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace

bool DialogPlugin::handle(std::string_view command, std::string_view args_json, ReplySink& reply) {
  if (command != "open" && command != "save" && command != "message") return false;
  Result<PluginArgs> args = PluginArgs::parse(command, args_json);
  if (!args.ok()) {
    reply(CommandReply::failure(args.error().display()));
  } else if (command == "message") {
    message(*args, std::move(reply));
  } else {
    open(args->nested("options"), command == "save", std::move(reply));
  }
  return true;
}

void DialogPlugin::open(const PluginArgs& options, bool save, ReplySink reply) {
  auto fail = [&](const AppError& error) { reply(CommandReply::failure(error.display())); };
  Result<std::optional<std::string>> title = options.optional_string("title");
  if (!title.ok()) return fail(title.error());
  Result<std::optional<std::string>> default_path = options.optional_string("defaultPath");
  if (!default_path.ok()) return fail(default_path.error());
  Result<bool> directory = options.optional_bool("directory", false);
  if (!directory.ok()) return fail(directory.error());
  Result<bool> multiple = options.optional_bool("multiple", false);
  if (!multiple.ok()) return fail(multiple.error());
  if (save) *multiple = false;
  // Folders are picked with all they hold; there is nothing else to grant.
  Result<bool> recursive = options.optional_bool("recursive", false);
  if (!recursive.ok()) return fail(recursive.error());

  if (!save && next_pick_) {
    std::optional<std::string> path = std::exchange(next_pick_, std::nullopt).value();
    std::vector<std::string> chosen;
    if (path) chosen.push_back(std::move(*path));
    return reply(pick_reply(chosen, *multiple));
  }

  const GtkFileChooserAction action = save         ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : *directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                   : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string shown_title = title->value_or(save ? "Save File" : *directory ? "Open Folder" : "Open File");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(shown_title.c_str(), parent_(), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, *multiple ? TRUE : FALSE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (Status filters = add_filters(chooser, options); !filters.ok()) {
    g_object_unref(dialog);
    return fail(filters.error());
  }
  if (*default_path && !(*default_path)->empty()) start_at(chooser, **default_path, save);
  auto* job = new PickJob{std::move(reply), *multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_pick_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void DialogPlugin::message(const PluginArgs& args, ReplySink reply) {
  auto fail = [&](const AppError& error) { reply(CommandReply::failure(error.display())); };
  Result<std::string> text = args.string("message");
  if (!text.ok()) return fail(text.error());
  Result<std::optional<std::string>> title = args.optional_string("title");
  if (!title.ok()) return fail(title.error());
  Result<std::optional<std::string>> kind = args.optional_string("kind");
  if (!kind.ok()) return fail(kind.error());
  Result<std::optional<std::string>> buttons = args.optional_string("buttons");
  if (!buttons.ok()) return fail(buttons.error());

  GtkMessageType type = GTK_MESSAGE_INFO;
  const std::string kind_text = kind->value_or("info");
  if (kind_text == "warning") {
    type = GTK_MESSAGE_WARNING;
  } else if (kind_text == "error") {
    type = GTK_MESSAGE_ERROR;
  } else if (kind_text != "info") {
    return fail(args.invalid("kind", "expected one of info, warning, error"));
  }
  GtkButtonsType button_set = GTK_BUTTONS_OK;
  const std::string buttons_text = buttons->value_or("ok");
  if (buttons_text == "ok_cancel") {
    button_set = GTK_BUTTONS_OK_CANCEL;
  } else if (buttons_text == "yes_no") {
    button_set = GTK_BUTTONS_YES_NO;
  } else if (buttons_text != "ok") {
    return fail(args.invalid("buttons", "expected one of ok, ok_cancel, yes_no"));
  }
  GtkWindow* parent = parent_();
  GtkWidget* box = message_box(parent, type, button_set,
                               title->value_or(title_of(parent)), *text);
  g_signal_connect(box, "response", G_CALLBACK(on_message_response), new MessageJob{std::move(reply)});
  gtk_widget_show(box);
}

void attach_native_script_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace keyloft
