// The one answer of a page call, taken on any thread and handed to the page
// on the main thread only. A plugin may answer a call long after its message
// was handled (a download, a file pick) and from a worker thread; what it
// holds meanwhile is plain data: the answer's text is made where the answer
// is given, and only the main thread hands it to the web view. A sink let go
// without an answer answers the call with a failure, on the main thread too.
#pragma once

#include <functional>
#include <string>

#include "shell/channel/shell_plugins.h"

namespace keyloft {

// Runs `work` on the main thread: at once when called there, else queued to
// its loop in the order given.
using MainThreadPost = std::function<void(std::function<void()> work)>;

// Hands the reply envelope of one call (bridge_reply_envelope) to the page.
// Runs on the main thread, once per call; the text is wiped afterwards, as
// it may carry a secret.
using EnvelopeDelivery = std::function<void(const std::string& envelope)>;

// The failure a call is answered with when its sink goes unanswered.
inline constexpr char kDroppedCallText[] = "the shell dropped the call without an answer";

// A ReplySink, callable and destructible on any thread, that hands its
// first answer to `deliver` through `post` and drops any later one; when the
// last copy goes without an answer, kDroppedCallText is delivered instead.
ReplySink main_thread_reply_sink(MainThreadPost post, EnvelopeDelivery deliver);

}  // namespace keyloft
