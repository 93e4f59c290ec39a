#include "shell/channel/reply_sink.h"

#include <atomic>
#include <memory>
#include <utility>

#include "shared/secret_buffer.h"
#include "shell/channel/page_bridge.h"

namespace keyloft {

namespace {

// What every copy of one sink shares; the last copy to go answers a call
// that nobody answered.
class OnceReply {
 public:
  OnceReply(MainThreadPost post, EnvelopeDelivery deliver)
      : post_(std::move(post)), deliver_(std::move(deliver)) {}
  ~OnceReply() { answer(CommandReply::failure(kDroppedCallText)); }
  OnceReply(const OnceReply&) = delete;
  OnceReply& operator=(const OnceReply&) = delete;

  void answer(const CommandReply& reply) {
    if (answered_.exchange(true)) return;
    // The text goes to the main thread in a holder that wipes it wherever
    // the last reference to it is dropped.
    std::shared_ptr<std::string> envelope(new std::string(bridge_reply_envelope(reply)),
                                          [](std::string* text) {
                                            wipe_string(*text);
                                            delete text;
                                          });
    post_([deliver = deliver_, envelope] { deliver(*envelope); });
  }

 private:
  const MainThreadPost post_;
  const EnvelopeDelivery deliver_;
  std::atomic<bool> answered_ = false;
};

}  // namespace

ReplySink main_thread_reply_sink(MainThreadPost post, EnvelopeDelivery deliver) {
  auto once = std::make_shared<OnceReply>(std::move(post), std::move(deliver));
  return [once](CommandReply reply) { once->answer(reply); };
}

}  // namespace keyloft
