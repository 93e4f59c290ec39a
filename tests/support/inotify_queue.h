// More changes of files than the kernel queues for an inotify instance, for
// a test whose watcher is not reading meanwhile: its queue overflows and the
// events past the limit are lost, as behind a reader that falls behind.
#pragma once

#include <filesystem>

namespace keyloft {

// The most events an inotify instance queues (the system's
// fs.inotify.max_queued_events), or 0 when it cannot be read.
long inotify_queue_limit();

// The greatest limit that a test fills the queue up to: each event is a
// write, so a higher limit (set for the whole system) costs more than it
// shows, and the test is skipped there.
inline constexpr long kMostQueuedEventsToFill = 200'000;

// Writes a byte at a time `limit` + 5,000 times to the files "one" and "two"
// of `folder` (created there) in turn, so that the kernel merges no event
// with the one before it. False when a file could not be written.
bool write_past_inotify_queue(const std::filesystem::path& folder, long limit);

}  // namespace keyloft
