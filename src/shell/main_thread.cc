/*
 * Moves the callable to the heap so that GLib can carry it to the default main context, run it
 * once and then delete it.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <utility>

namespace keyloft {

void on_main_thread(std::function<void()> work) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace keyloft
