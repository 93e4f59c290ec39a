// A one-way queue between threads: any number of senders, one receiver that
// blocks until a value arrives or every sender is gone (or, when it asks, a
// deadline passes). The folder watcher's
// event handler sends through it and the forwarding thread receives, so the
// channel is the only link between the two threads and closing it (releasing
// the last sender) is what ends the forwarding thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace keyloft {

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;

namespace channel_detail {

template <class T>
struct SharedQueue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<T> values;
  std::size_t senders = 0;
  bool receiver_gone = false;
};

}  // namespace channel_detail

// What a receive that waits until a deadline found.
enum class ReceiveOutcome {
  // A value: the next one in send order.
  Value,
  // The deadline passed with nothing queued and a sender still there.
  TimedOut,
  // Every sender is gone and nothing is left to take.
  Closed,
};

template <class T>
struct TimedReceive {
  ReceiveOutcome outcome;
  // Set exactly when `outcome` is Value.
  std::optional<T> value;
};

// A sending end. Copies are further senders; the channel closes when the last
// one is released (a moved-from sender counts for nothing).
template <class T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : queue_(other.queue_) { attach(); }
  ChannelSender(ChannelSender&& other) noexcept = default;
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(queue_, other.queue_);
    return *this;
  }
  ~ChannelSender() { detach(); }

  // Queues `value`; false (and the value dropped) once the receiver is gone.
  bool send(T value) const {
    if (!queue_) return false;
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->receiver_gone) return false;
      queue_->values.push_back(std::move(value));
    }
    queue_->arrived.notify_one();
    return true;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();
  explicit ChannelSender(std::shared_ptr<channel_detail::SharedQueue<T>> queue) : queue_(std::move(queue)) {
    attach();
  }
  void attach() {
    if (!queue_) return;
    std::lock_guard lock(queue_->mutex);
    ++queue_->senders;
  }
  void detach() {
    if (!queue_) return;
    bool closed = false;
    {
      std::lock_guard lock(queue_->mutex);
      closed = --queue_->senders == 0;
    }
    if (closed) queue_->arrived.notify_all();
    queue_.reset();
  }

  std::shared_ptr<channel_detail::SharedQueue<T>> queue_;
};

// The receiving end; it can be moved into its thread but not copied.
template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) = delete;
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() {
    if (!queue_) return;
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_gone = true;
    queue_->values.clear();
  }

  // The next value in send order, waiting for it; nullopt once every sender
  // is gone and nothing is left to take.
  std::optional<T> receive() {
    std::unique_lock lock(queue_->mutex);
    queue_->arrived.wait(lock, [&] { return !queue_->values.empty() || queue_->senders == 0; });
    if (queue_->values.empty()) return std::nullopt;
    T value = std::move(queue_->values.front());
    queue_->values.pop_front();
    return value;
  }

  // As receive(), waiting no later than `deadline` on the monotonic clock. A
  // queued value is taken even when the deadline has passed already, and a
  // closed channel is told as such however early it is: TimedOut means only
  // that a sender is still there and has sent nothing more in time.
  TimedReceive<T> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(queue_->mutex);
    queue_->arrived.wait_until(lock, deadline,
                               [&] { return !queue_->values.empty() || queue_->senders == 0; });
    if (queue_->values.empty()) {
      return {queue_->senders == 0 ? ReceiveOutcome::Closed : ReceiveOutcome::TimedOut, std::nullopt};
    }
    TimedReceive<T> received{ReceiveOutcome::Value, std::move(queue_->values.front())};
    queue_->values.pop_front();
    return received;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();
  explicit ChannelReceiver(std::shared_ptr<channel_detail::SharedQueue<T>> queue)
      : queue_(std::move(queue)) {}

  std::shared_ptr<channel_detail::SharedQueue<T>> queue_;
};

// A new open channel: its one first sender and its receiver.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto queue = std::make_shared<channel_detail::SharedQueue<T>>();
  return {ChannelSender<T>(queue), ChannelReceiver<T>(queue)};
}

}  // namespace keyloft
