// Files dragged from the desktop onto the window: the web view's own drop
// handling is stopped for them (a dropped file is never opened by the web
// view), and each drag is told to the page as "drag-drop" events with the
// type "enter" (with the dragged paths), "over", "drop" (with the dropped
// paths) and "leave".
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace keyloft {

// Receives one drag event: its type and the local paths it carries (empty
// for "over" and "leave").
using FileDropSink = std::function<void(const std::string& type, const std::vector<std::string>& paths)>;

// Takes over file drags on `view`. With `report` false drags are still
// swallowed, but nothing is told to the page. `sink` is called on the main
// thread; the handler lives as long as the widget.
void attach_file_drops(GtkWidget* view, bool report, FileDropSink sink);

// The local paths of a text/uri-list selection, in order; addresses that are
// not local files are left out.
std::vector<std::string> local_paths_of_uris(gchar** uris);

// The page's payload of one drag event: {"type", "paths"}. A file name is
// bytes, the page's text is Unicode: a path that is not UTF-8 is left out
// rather than handed over with replacement characters, and a drop whose
// first path (the one the page would import) is left out also carries
// "refused" with the import's own text for such a path.
nlohmann::ordered_json drop_event_payload(const std::string& type, const std::vector<std::string>& paths);

}  // namespace keyloft
