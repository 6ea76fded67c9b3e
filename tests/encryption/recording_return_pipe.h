#pragma once
// A return pipe that keeps what a handler or TLS context hands it: the bytes
// for the peer not yet carried over, every plain byte delivered, and how
// often the owner was told to take the error.

#include <cstdint>
#include <span>
#include <vector>

#include "base/bytevector.h"
#include "encryption/encrypt_handler_return_pipe.h"

namespace zuza {

class RecordingReturnPipe : public EncryptHandlerReturnPipe {
 public:
  void SendToPeer(std::span<const uint8_t> bytes) override {
    to_peer.Append(bytes.data(), bytes.size());
    send_calls.push_back(bytes.size());
  }
  void DeliverPlain(std::span<const uint8_t> bytes) override { plain.Append(bytes.data(), bytes.size()); }
  void TakeError() override { ++errors_taken; }

  // Removes and returns the bytes waiting for the peer.
  ByteVector TakeToPeer() {
    ByteVector bytes;
    bytes.swap(to_peer);
    return bytes;
  }

  ByteVector to_peer;
  std::vector<size_t> send_calls;  // the size of every SendToPeer call
  ByteVector plain;
  int errors_taken = 0;
};

}  // namespace zuza
