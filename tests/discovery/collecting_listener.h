#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/span_view_queue.h"
#include "discovery/tunnelled_socket.h"

namespace zuza {

// Reads every byte a stream receives and records its state changes; lives
// on the stream's thread.
class CollectingListener : public TunnelledSocket::Listener {
 public:
  void OnData(TunnelledSocket* socket) override {
    SpanViewQueue& queue = socket->receive_queue();
    const size_t at = received.size();
    received.resize(at + queue.bytes());
    queue.Read(reinterpret_cast<uint8_t*>(received.data() + at), queue.bytes());
  }
  void OnStateChanged(TunnelledSocket* socket) override { states.push_back(static_cast<int>(socket->state())); }

  std::string received;
  std::vector<int> states;
};

}  // namespace zuza
