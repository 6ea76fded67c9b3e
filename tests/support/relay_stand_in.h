#pragma once
// A relay server stand-in (support/loopback_server.h): it learns each
// client's PeerID from the client's hello and forwards every other frame to
// the client whose hello named the frame's PeerID, with that field rewritten
// to the sender's PeerID and the stream id unchanged. A frame for a PeerID no
// other client has named is answered with a close (a close itself goes
// unanswered); a frame of a bad size or marker drops its sender. It keeps
// the payloads of the data frames it forwarded, so that a test can look for
// clear text in them.
//
// Plain POSIX and the standard library only: benchmarks use it too.

#include <cstdint>
#include <mutex>
#include <string>

#include "support/loopback_server.h"

namespace zuza {

class RelayStandIn final : public LoopbackServer {
 public:
  static constexpr size_t kHeader = 34;
  static constexpr size_t kMaxFrame = 1499;

  // Listens on 127.0.0.1 at the port (0: one the kernel picks).
  // keep_payloads: false for long runs, which would hold all they carried.
  explicit RelayStandIn(uint16_t port = 0, bool keep_payloads = true)
      : LoopbackServer(port), keep_payloads_(keep_payloads) {
    Start();
  }
  ~RelayStandIn() override { Kill(); }

  // Hellos received so far.
  size_t hellos() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hellos_;
  }
  // The payloads of every data frame forwarded, in order (when kept).
  std::string forwarded_payloads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return payloads_;
  }

 private:
  bool OnReceived(Client& client) override {
    size_t at = 0;
    while (client.in.size() - at >= kHeader) {
      const auto* frame = reinterpret_cast<const uint8_t*>(client.in.data() + at);
      const size_t size = static_cast<size_t>(frame[0] << 8 | frame[1]);
      if (size < kHeader || size > kMaxFrame || frame[2] != 1) return false;
      if (client.in.size() - at < size) break;
      Forward(client, std::string(client.in, at, size));
      at += size;
    }
    client.in.erase(0, at);
    return true;
  }

  void Forward(Client& sender, std::string frame) {
    const uint8_t type = static_cast<uint8_t>(frame[3]);
    const std::string target(frame, 10, 20);
    if (type == 1) {
      sender.name = target;
      std::lock_guard<std::mutex> lock(mutex_);
      ++hellos_;
      return;
    }
    Client* receiver = nullptr;
    for (auto& [fd, client] : clients()) {
      if (&client != &sender && client.name == target) receiver = &client;
    }
    if (!receiver || sender.name.empty()) {
      if (type == 5) return;
      frame.resize(kHeader);
      frame[0] = 0;
      frame[1] = static_cast<char>(kHeader);
      frame[3] = 5;
      sender.out += frame;
      return;
    }
    frame.replace(10, 20, sender.name);
    if (type == 4 && keep_payloads_) {
      std::lock_guard<std::mutex> lock(mutex_);
      payloads_.append(frame, kHeader, std::string::npos);
    }
    receiver->out += frame;
  }

  const bool keep_payloads_;
  mutable std::mutex mutex_;
  size_t hellos_ = 0;
  std::string payloads_;
};

}  // namespace zuza
