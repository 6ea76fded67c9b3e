#pragma once
// Two encryption handlers joined in memory, for the handler tests: what one
// hands to SendToPeer reaches the other's Decrypt in pieces of a size the
// test chooses (tls_pair.h), until no bytes are in flight. Also a share that
// the process-wide registry lists for the test's life.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "encryption/encrypt_handler.h"
#include "encryption/recording_return_pipe.h"
#include "encryption/tls_pair.h"
#include "identity/folder_key.h"
#include "share_registry/share_registry.h"

namespace zuza {

// One handler as an endpoint of the pump.
struct HandlerEnd {
  explicit HandlerEnd(EncryptHandler& h) : handler(h) {
    end.receive = [this](std::span<const uint8_t> bytes, RecordingReturnPipe& pipe) {
      uint64_t delivered = 12345;  // must be overwritten
      const bool any = handler.Decrypt(bytes, delivered, pipe);
      EXPECT_EQ(any, delivered != 0);
      delivered_total += delivered;
    };
  }
  HandlerEnd(const HandlerEnd&) = delete;
  HandlerEnd& operator=(const HandlerEnd&) = delete;

  RecordingReturnPipe& pipe() { return end.pipe; }
  std::string PlainText() const { return std::string(end.pipe.plain.begin(), end.pipe.plain.end()); }

  EncryptHandler& handler;
  TlsEndpoint end;
  uint64_t delivered_total = 0;
};

inline std::span<const uint8_t> TextBytes(std::string_view text) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

class HandlerPair {
 public:
  // chunk: the largest piece one Decrypt call is given (0: all that waits).
  HandlerPair(EncryptHandler& client_handler, EncryptHandler& server_handler, size_t chunk = 0)
      : client(client_handler), server(server_handler), chunk_(chunk) {}

  // The client's first handshake step, then the exchange until quiet.
  void Connect() {
    client.handler.Handshake(client.pipe());
    Pump();
  }
  void Pump() { zuza::Pump(client.end, server.end, chunk_); }

  // Writes on one side and lets the bytes travel.
  void ClientWrites(std::string_view text) {
    client.handler.Encrypt(TextBytes(text), client.pipe());
    Pump();
  }
  void ServerWrites(std::string_view text) {
    server.handler.Encrypt(TextBytes(text), server.pipe());
    Pump();
  }

  HandlerEnd client;
  HandlerEnd server;

 private:
  size_t chunk_;
};

// A folder the process-wide registry lists while the object lives.
class RegisteredShare final : public ShareRegistryEntry {
 public:
  explicit RegisteredShare(std::shared_ptr<FolderKey> key) : key_(std::move(key)) { ShareRegistry::Get().Add(this); }
  ~RegisteredShare() override { ShareRegistry::Get().Remove(this); }
  RegisteredShare(const RegisteredShare&) = delete;
  RegisteredShare& operator=(const RegisteredShare&) = delete;
  std::shared_ptr<FolderKey> GetFolderKey() const override { return key_; }

 private:
  std::shared_ptr<FolderKey> key_;
};

}  // namespace zuza
