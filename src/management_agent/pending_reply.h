#pragma once
// PendingReply: a message sent to the management console that waits for the
// console's delivery confirmation. Exactly one of its callbacks ends it: the
// reply callback when the confirmation arrives, or the timeout callback when
// it is given up (its deadline passed, its id was reused, or the agent's
// state changed).
//
// Threads: the core message thread.

#include <cstdint>
#include <functional>

namespace zuza {

class BencodedDict;

class PendingReply {
 public:
  // The confirmation's "data", null when it had none.
  using ReplyCallback = std::function<void(const BencodedDict* data)>;
  using TimeoutCallback = std::function<void()>;

  // How long a message waits for its confirmation.
  static constexpr int64_t kTimeoutSeconds = 30;

  PendingReply(int64_t deadline, ReplyCallback reply, TimeoutCallback timeout)
      : deadline_(deadline), reply_(std::move(reply)), timeout_(std::move(timeout)) {}

  // Runs the reply callback, when set.
  void Reply(const BencodedDict* data) const {
    if (reply_) reply_(data);
  }
  bool IsDue(int64_t now) const { return deadline_ <= now; }
  // Runs the timeout callback once.
  void Timeout() {
    TimeoutCallback timeout = std::move(timeout_);
    timeout_ = nullptr;
    if (timeout) timeout();
  }

 private:
  int64_t deadline_;
  ReplyCallback reply_;
  TimeoutCallback timeout_;
};

}  // namespace zuza
