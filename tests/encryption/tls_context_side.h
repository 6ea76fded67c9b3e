#pragma once
// One end of an in-memory TLS connection between two contexts: the context,
// the endpoint the pump feeds, and the listener that counts completed
// handshakes and may write at once when told.

#include <cstdint>
#include <memory>
#include <span>

#include <gtest/gtest.h>

#include "base/bytevector.h"
#include "encryption/tls_connection_ctx.h"
#include "encryption/tls_pair.h"

namespace zuza {

// The log category of the TLS lines.
inline constexpr uint32_t kTlsLogCategory = 0x1000;

struct TlsContextSide : BaseTLSConnectionCtx::Listener {
  explicit TlsContextSide(std::unique_ptr<TLSConnectionCtx> context) : ctx(std::move(context)) {
    ctx->SetListener(this);
    end.receive = [this](std::span<const uint8_t> bytes, RecordingReturnPipe& pipe) {
      uint64_t delivered = 12345;  // must be overwritten
      const bool any = ctx->Input(bytes, delivered, pipe);
      EXPECT_EQ(any, delivered != 0);
      delivered_total += delivered;
    };
  }

  void OnEstablished(EncryptHandlerReturnPipe& pipe) override {
    ++established_calls;
    EXPECT_TRUE(ctx->IsEstablished());
    if (!write_when_established.empty()) ctx->Write(write_when_established, pipe);
  }

  void Write(std::span<const uint8_t> bytes) { ctx->Write(bytes, end.pipe); }
  bool Handshake() { return ctx->Handshake(end.pipe); }

  std::unique_ptr<TLSConnectionCtx> ctx;
  TlsEndpoint end;
  int established_calls = 0;
  uint64_t delivered_total = 0;
  ByteVector write_when_established;
};

// Bytes 0, 1, 2, ... wrapping, offset by seed: a stream whose order shows.
inline ByteVector PatternBytes(size_t size, uint8_t seed) {
  ByteVector bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

}  // namespace zuza
