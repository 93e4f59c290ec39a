// The page and GTK are reached on the main thread only: work from any other
// thread is handed to the main loop first, in the order it was handed over.
#pragma once

#include <functional>

namespace keyloft {

// Runs `work` at once on the main thread; queues it to the main loop from
// any other thread.
void on_main_thread(std::function<void()> work);

}  // namespace keyloft
