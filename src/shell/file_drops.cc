/*
 * Turns GTK's drag signals on one widget into "enter", "over", "leave" and "drop" reports. The
 * four handlers share one `DropState`: motion and drop each request the URI list, and the data
 * handler reports the paths when they arrive. A leave is held back until the main loop is idle, so
 * that a drop right behind it can cancel it. Drags without a URI list pass through to the widget's
 * own handling.
 */
#include "shell/file_drops.h"

#include <utility>

#include "shared/utf8.h"

namespace keyloft {

namespace {

constexpr char kUriListTarget[] = "text/uri-list";

// Tells the data handler which request the arriving data answers, since both use the same signal.
enum class Awaiting { Nothing, EnterPaths, DropPaths };

// One per web view, freed with it.
struct DropState {
  bool report = true;
  FileDropSink sink;
  GtkTargetList* targets = nullptr;
  GdkDragContext* drag = nullptr;  // the drag we took over (not referenced)
  bool entered = false;            // "enter" was told for `drag`
  Awaiting awaiting = Awaiting::Nothing;
  guint pending_leave = 0;

  // `report` is checked only here, so a silent view still takes over the drags.
  void tell(const char* type, const std::vector<std::string>& paths = {}) {
    if (report) sink(type, paths);
  }
};

// Runs when the "drag-motion" closure is destroyed. The idle source has to go first, or
// `tell_leave` would run on freed memory.
void free_state(gpointer data, GClosure*) {
  auto* state = static_cast<DropState*>(data);
  if (state->pending_leave != 0) g_source_remove(state->pending_leave);
  gtk_target_list_unref(state->targets);
  delete state;
}

// Only drags that carry files are ours; any other drag stays the web view's.
bool carries_files(GtkWidget* widget, GdkDragContext* context, DropState* state) {
  return gtk_drag_dest_find_target(widget, context, state->targets) != GDK_NONE;
}

void forget_drag(DropState* state) {
  state->drag = nullptr;
  state->entered = false;
  state->awaiting = Awaiting::Nothing;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  // FALSE lets the emission go on to the web view's own handler.
  if (!carries_files(widget, context, state)) return FALSE;
  if (state->pending_leave != 0) {  // the pointer came back before the leave was told
    g_source_remove(state->pending_leave);
    state->pending_leave = 0;
  }
  // A new context is a new drag. Its paths may arrive later, and until then `entered` is false, so
  // no "over" comes before "enter".
  if (state->drag != context) {
    forget_drag(state);
    state->drag = context;
    state->awaiting = Awaiting::EnterPaths;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
  } else if (state->entered) {
    state->tell("over");
  }
  // A handler that returns TRUE has to state the accepted action itself.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean tell_leave(gpointer data) {
  auto* state = static_cast<DropState*>(data);
  // Returning G_SOURCE_REMOVE ends the source, so its id is cleared and `free_state` will not
  // remove it again.
  state->pending_leave = 0;
  if (state->entered) state->tell("leave");
  forget_drag(state);
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  // A drag that was not taken over keeps its normal leave.
  if (state->drag != context) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave right before every drop; the leave is told only when
  // no drop follows it.
  if (state->pending_leave == 0) state->pending_leave = g_idle_add(tell_leave, state);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!carries_files(widget, context, state)) return FALSE;
  // This leave belonged to the drop; had it run, `forget_drag` would make the data handler ignore
  // the dropped paths.
  if (state->pending_leave != 0) {
    g_source_remove(state->pending_leave);
    state->pending_leave = 0;
  }
  state->drag = context;
  state->awaiting = Awaiting::DropPaths;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  // Data that was not requested here goes on to the web view.
  if (state->drag != context || state->awaiting == Awaiting::Nothing) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  // May be null when the selection holds no URIs; both the conversion and `g_strfreev` accept
  // that, and the paths are then empty.
  gchar** uris = gtk_selection_data_get_uris(selection);
  const std::vector<std::string> paths = local_paths_of_uris(uris);
  g_strfreev(uris);
  if (state->awaiting == Awaiting::EnterPaths) {
    state->awaiting = Awaiting::Nothing;
    state->entered = true;
    state->tell("enter", paths);
    return;
  }
  // A drop can overtake the data requested on entering; the page still gets "enter" first.
  if (!state->entered) state->tell("enter", paths);
  state->tell("drop", paths);
  // The files were taken as data only: nothing is moved and nothing opened.
  gtk_drag_finish(context, TRUE, FALSE, time);
  forget_drag(state);
}

}  // namespace

std::vector<std::string> local_paths_of_uris(gchar** uris) {
  std::vector<std::string> paths;
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path == nullptr) continue;
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

nlohmann::ordered_json drop_event_payload(const std::string& type, const std::vector<std::string>& paths) {
  nlohmann::ordered_json texts = nlohmann::ordered_json::array();
  bool first_refused = false;
  for (std::size_t index = 0; index < paths.size(); ++index) {
    if (is_valid_utf8(paths[index])) {
      // For a drop of a bad name and then "/a", `paths` is ["/a"] and "refused" is set; in the
      // opposite order only the bad name is missing.
      texts.push_back(paths[index]);
    } else if (index == 0) {
      first_refused = true;
    }
  }
  nlohmann::ordered_json payload{{"type", type}, {"paths", std::move(texts)}};
  if (type == "drop" && first_refused) payload["refused"] = std::string(kNonUtf8PathText);
  return payload;
}

void attach_file_drops(GtkWidget* view, bool report, FileDropSink sink) {
  auto* state = new DropState();
  state->report = report;
  state->sink = std::move(sink);
  const GtkTargetEntry uri_list{const_cast<gchar*>(kUriListTarget), 0, 0};
  // The list keeps its own copy of the entry, so the local may go out of scope.
  state->targets = gtk_target_list_new(&uri_list, 1);
  // Only this connection carries `free_state`, so the shared state is freed once. The handlers run
  // ahead of the widget's class handlers, which is what lets them stop a signal.
  g_signal_connect_data(view, "drag-motion", G_CALLBACK(on_drag_motion), state, free_state, GConnectFlags(0));
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
}

}  // namespace keyloft
