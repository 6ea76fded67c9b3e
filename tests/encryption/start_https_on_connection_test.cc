#include "encryption/start_https_on_connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "encryption/encrypt_handler_return_pipe.h"
#include "encryption/https_encrypt_handler.h"
#include "encryption/tls_context_side.h"
#include "net/is_tls_client_hello.h"
#include "net/tcp_buffer_queue.h"
#include "netconfig/webui_config_switches.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

// The web connection's side: records for the peer are kept, plain bytes
// appended to its read queue. Notes the queue's state when the handler
// first produced anything.
class ReadQueueConnection final : public EncryptHandlerReturnPipe {
 public:
  explicit ReadQueueConnection(TcpBufferQueue& queue) : queue_(queue) {}
  void SendToPeer(std::span<const uint8_t> bytes) override {
    NoteFirstOutput();
    to_peer.Append(bytes.data(), bytes.size());
  }
  void DeliverPlain(std::span<const uint8_t> bytes) override {
    NoteFirstOutput();
    queue_.Append(bytes);
  }
  void TakeError() override { ++errors_taken; }

  ByteVector to_peer;
  int errors_taken = 0;
  // The queue's byte and node counts at the first output.
  std::optional<std::pair<size_t, size_t>> queue_at_first_output;

 private:
  void NoteFirstOutput() {
    if (!queue_at_first_output) queue_at_first_output = std::pair{queue_.size(), queue_.node_count()};
  }
  TcpBufferQueue& queue_;
};

// Restores the process-wide web UI configuration the test changes.
class ScopedListenerConfig {
 public:
  explicit ScopedListenerConfig(WebUIListenerConfig config) : saved_(GetWebUIListenerConfig()) {
    SetWebUIListenerConfig(std::move(config));
  }
  ~ScopedListenerConfig() { SetWebUIListenerConfig(saved_); }

 private:
  WebUIListenerConfig saved_;
};

std::unique_ptr<TLSConnectionCtx> MakeHttpsClient() {
  auto context = std::make_unique<TLSConnectionCtx>();
  context->SetDirection(BaseTLSConnectionCtx::kDirectionOutgoing);
  EXPECT_TRUE(context->Init());
  return context;
}

// A ClientHello that arrived in three receives is answered in one go, the
// queue emptied before any output, and the connection goes on over the
// returned handler with its plain bytes in the read queue.
TEST(StartHttpsOnConnection, HandsTheBufferedHelloOverInOneBlock) {
  ScopedListenerConfig config(WebUIListenerConfig{});
  TlsContextSide client(MakeHttpsClient());
  client.Handshake();
  const ByteVector hello = client.end.pipe.TakeToPeer();
  ASSERT_GT(hello.size(), 100u);
  EXPECT_TRUE(IsTlsClientHello(hello));

  TcpBufferQueue queue;
  queue.AppendOwned(std::vector<uint8_t>(hello.begin(), hello.begin() + 3));
  queue.AppendOwned(std::vector<uint8_t>(hello.begin() + 3, hello.begin() + 50));
  queue.AppendOwned(std::vector<uint8_t>(hello.begin() + 50, hello.end()));
  ASSERT_EQ(queue.node_count(), 3u);
  ReadQueueConnection connection(queue);
  const std::unique_ptr<HTTPSEncryptHandler> handler = StartHttpsOnConnection(queue, connection);
  ASSERT_NE(handler, nullptr);
  ASSERT_TRUE(connection.queue_at_first_output.has_value());
  EXPECT_EQ(*connection.queue_at_first_output, (std::pair<size_t, size_t>{0, 0}));
  ASSERT_FALSE(connection.to_peer.empty());

  // The rest of the handshake and a request, over the returned handler.
  for (int round = 0; round < 10 && !connection.to_peer.empty(); ++round) {
    const ByteVector answer = connection.to_peer;
    connection.to_peer.clear();
    client.end.receive(answer, client.end.pipe);
    const ByteVector reply = client.end.pipe.TakeToPeer();
    uint64_t delivered = 0;
    if (!reply.empty()) handler->Decrypt(reply, delivered, connection);
  }
  ASSERT_TRUE(client.ctx->IsEstablished());
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  client.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
  uint64_t delivered = 0;
  EXPECT_TRUE(handler->Decrypt(client.end.pipe.TakeToPeer(), delivered, connection));
  EXPECT_EQ(delivered, request.size());
  std::string buffered(queue.size(), '\0');
  queue.Copy(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffered.data()), buffered.size()));
  EXPECT_EQ(buffered, request);
  EXPECT_EQ(connection.errors_taken, 0);
}

// The handler takes the web UI's configured files.
TEST(StartHttpsOnConnection, UsesTheConfiguredCertificateFiles) {
  WebUIListenerConfig only_certificate;
  only_certificate.ssl_certificate = "/nonexistent/web.crt";
  ScopedListenerConfig config(only_certificate);
  ScopedLogMask mask(kTlsLogCategory);
  CaptureLog log;
  TlsContextSide client(MakeHttpsClient());
  client.Handshake();
  const ByteVector hello = client.end.pipe.TakeToPeer();
  TcpBufferQueue queue;
  queue.Append(hello);
  ReadQueueConnection connection(queue);
  const std::unique_ptr<HTTPSEncryptHandler> handler = StartHttpsOnConnection(queue, connection);
  ASSERT_NE(handler, nullptr);
  EXPECT_TRUE(log.Contains("HTTPS: ssl_certificate or ssl_private_key not set"));
  EXPECT_TRUE(connection.to_peer.empty());
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(handler->GetError().code, VAVO_ERROR::SE_NO_ERROR);
}

}  // namespace

}  // namespace zuza
