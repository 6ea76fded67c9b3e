#include "encryption/tls_connection_ctx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/strfmt.h"
#include "crypto/x509.h"
#include "encryption/tls_context_side.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/tls_test_certificates.h"

namespace zuza {

namespace {

std::unique_ptr<TLSConnectionCtx> Server(int certificate) {
  auto ctx = std::make_unique<TLSConnectionCtx>();
  ctx->SetDirection(BaseTLSConnectionCtx::kDirectionIncoming);
  ctx->SetOwnCertificate(TestServerCertificate(certificate));
  return ctx;
}

// A client that trusts only the given certificate.
std::unique_ptr<TLSConnectionCtx> Client(int trusted) {
  auto ctx = std::make_unique<TLSConnectionCtx>();
  ctx->SetDirection(BaseTLSConnectionCtx::kDirectionOutgoing);
  ctx->SetCACertificate(TestServerCertificate(trusted));
  ctx->SetVerifyPeer(true);
  return ctx;
}

std::string Prefixed(const char* format, const void* ctx) { return FormatString(format, ctx); }

// Whatever the pieces the stream is cut into, the handshake completes once
// on each side and the bytes arrive whole and in order both ways.
TEST(TLSConnectionCtx, PairCarriesBytesUnderAnyChunking) {
  const ByteVector to_server = PatternBytes(70000, 1);
  const ByteVector to_client = PatternBytes(40000, 2);
  const ByteVector greeting = PatternBytes(300, 3);
  for (size_t chunk : {size_t{1}, size_t{5}, size_t{517}, size_t{16384}, size_t{0}}) {
    SCOPED_TRACE(chunk);
    ScopedLogMask mask(kTlsLogCategory);
    CaptureLog log;
    TlsContextSide server(Server(0));
    TlsContextSide client(Client(0));
    server.write_when_established = greeting;
    ASSERT_TRUE(server.ctx->Init());
    ASSERT_TRUE(client.ctx->Init());

    EXPECT_FALSE(client.Handshake());
    Pump(client.end, server.end, chunk);
    ASSERT_TRUE(client.ctx->IsEstablished());
    ASSERT_TRUE(server.ctx->IsEstablished());
    EXPECT_TRUE(client.Handshake());
    EXPECT_EQ(client.established_calls, 1);
    EXPECT_EQ(server.established_calls, 1);
    EXPECT_TRUE(log.Contains(Prefixed("TLS[%p]: cipher: ", client.ctx.get())));
    EXPECT_TRUE(log.Contains(Prefixed("TLS[%p]: cipher: ", server.ctx.get())));
    ASSERT_NE(client.ctx->GetPeerCertificate(), nullptr);
    EXPECT_EQ(client.ctx->GetPeerCertificate()->GetFingerprint(), TestServerCertificate(0)->GetFingerprint());
    // The server asked for no certificate.
    EXPECT_EQ(server.ctx->GetPeerCertificate(), nullptr);

    client.Write(to_server);
    server.Write(to_client);
    Pump(client.end, server.end, chunk);
    EXPECT_EQ(server.end.pipe.plain, to_server);
    ByteVector expected = greeting;
    expected.Append(to_client.data(), to_client.size());
    EXPECT_EQ(client.end.pipe.plain, expected);
    EXPECT_EQ(server.delivered_total, to_server.size());
    EXPECT_EQ(client.delivered_total, expected.size());
    for (const RecordingReturnPipe* pipe : {&client.end.pipe, &server.end.pipe}) {
      EXPECT_EQ(pipe->errors_taken, 0);
      EXPECT_LE(*std::max_element(pipe->send_calls.begin(), pipe->send_calls.end()),
                TLSConnectionCtx::kTransferBufferSize);
    }
    EXPECT_EQ(client.ctx->GetErrorKind(), TlsErrorKind::kNone);
    EXPECT_EQ(server.ctx->GetErrorKind(), TlsErrorKind::kNone);
  }
}

// A second Init keeps the connection the first one made: a handshake begun
// before it completes.
TEST(TLSConnectionCtx, SecondInitKeepsTheConnection) {
  TlsContextSide server(Server(0));
  TlsContextSide client(Client(0));
  ASSERT_TRUE(server.ctx->Init());
  ASSERT_TRUE(client.ctx->Init());
  client.Handshake();
  ASSERT_FALSE(client.end.pipe.to_peer.empty());
  EXPECT_TRUE(client.ctx->Init());
  EXPECT_TRUE(server.ctx->Init());
  Pump(client.end, server.end, 0);
  EXPECT_TRUE(client.ctx->IsEstablished());
  EXPECT_TRUE(server.ctx->IsEstablished());
}

TEST(TLSConnectionCtx, UninitialisedContextDoesNothing) {
  TLSConnectionCtx ctx;
  RecordingReturnPipe pipe;
  ctx.SetHostName("example.com");
  const ByteVector bytes = PatternBytes(10, 0);
  uint64_t delivered = 10;
  EXPECT_FALSE(ctx.Input(bytes, delivered, pipe));
  EXPECT_EQ(delivered, 0u);
  EXPECT_FALSE(ctx.Handshake(pipe));
  EXPECT_FALSE(ctx.FetchPeerCertificate());
  EXPECT_EQ(ctx.Shutdown(pipe), 0u);
  EXPECT_FALSE(ctx.IsEstablished());
  EXPECT_TRUE(pipe.to_peer.empty());
  EXPECT_EQ(pipe.errors_taken, 0);
}

// The server name goes into the ClientHello only when it is set after Init.
TEST(TLSConnectionCtx, HostNameTakesEffectAfterInit) {
  const std::string name = "peer.example.test";
  struct Case {
    const char* label;
    bool before_init;
    std::string host;
    bool sent;
  };
  const Case cases[] = {
      {"after init", false, name, true},
      {"before init", true, name, false},
      {"empty after init", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TlsContextSide client(Client(0));
    if (c.before_init) client.ctx->SetHostName(c.host);
    ASSERT_TRUE(client.ctx->Init());
    if (!c.before_init) client.ctx->SetHostName(c.host);
    client.Handshake();
    const ByteVector& hello = client.end.pipe.to_peer;
    ASSERT_FALSE(hello.empty());
    const bool found = std::search(hello.begin(), hello.end(), name.begin(), name.end()) != hello.end();
    EXPECT_EQ(found, c.sent);
  }
}

TEST(TLSConnectionCtx, EmptyInputDeliversNothing) {
  TlsContextSide client(Client(0));
  ASSERT_TRUE(client.ctx->Init());
  uint64_t delivered = 7;
  EXPECT_FALSE(client.ctx->Input({}, delivered, client.end.pipe));
  EXPECT_EQ(delivered, 0u);
  EXPECT_EQ(client.end.pipe.errors_taken, 0);
  EXPECT_EQ(client.ctx->GetErrorKind(), TlsErrorKind::kNone);
}

// A client that trusts another certificate refuses the server: kind 5 on
// its side, the alert ends the server, and both owners are told.
TEST(TLSConnectionCtx, RefusedServerEndsBothSides) {
  ScopedLogMask mask(kTlsLogCategory);
  CaptureLog log;
  TlsContextSide server(Server(0));
  TlsContextSide client(Client(1));
  ASSERT_TRUE(server.ctx->Init());
  ASSERT_TRUE(client.ctx->Init());
  client.Handshake();
  Pump(client.end, server.end, 0);
  EXPECT_EQ(client.ctx->GetErrorKind(), TlsErrorKind::kVerifyFailed);
  EXPECT_NE(client.ctx->GetErrorMessage().find("certificate verify failed"), std::string::npos)
      << client.ctx->GetErrorMessage();
  EXPECT_EQ(server.ctx->GetErrorKind(), TlsErrorKind::kOther);
  EXPECT_EQ(client.end.pipe.errors_taken, 1);
  EXPECT_EQ(server.end.pipe.errors_taken, 1);
  EXPECT_FALSE(client.ctx->IsEstablished());
  EXPECT_FALSE(server.ctx->IsEstablished());
  EXPECT_EQ(client.established_calls + server.established_calls, 0);
  EXPECT_TRUE(log.Contains("TLS: connection with a peer has been aborted, direction 0, code: "));
  EXPECT_TRUE(log.Contains("TLS: connection with a peer has been aborted, direction 1, code: "));

  // A failed context runs no further step and tells no one again.
  EXPECT_FALSE(client.Handshake());
  EXPECT_EQ(client.end.pipe.errors_taken, 1);
}

// A failure that leaves the library's error queue empty still ends the
// connection.
TEST(TLSConnectionCtx, AbortWithEmptyErrorQueueIsAFailure) {
  ScopedLogMask mask(kTlsLogCategory);
  CaptureLog log;
  TLSConnectionCtx ctx;
  ctx.SetDirection(2);  // neither side: no handshake call is made
  ASSERT_TRUE(ctx.Init());
  RecordingReturnPipe pipe;
  EXPECT_FALSE(ctx.Handshake(pipe));
  EXPECT_EQ(ctx.GetErrorKind(), TlsErrorKind::kOther);
  EXPECT_EQ(pipe.errors_taken, 1);
  EXPECT_TRUE(log.Contains("TLS: connection with a peer has been aborted, direction 2, code: 0, message: \""));
  EXPECT_NE(ctx.GetErrorMessage().find("(0)"), std::string::npos) << ctx.GetErrorMessage();
  EXPECT_FALSE(ctx.Handshake(pipe));
  EXPECT_EQ(pipe.errors_taken, 1);
}

struct EstablishedPair {
  EstablishedPair() : server(Server(0)), client(Client(0)) {
    EXPECT_TRUE(server.ctx->Init());
    EXPECT_TRUE(client.ctx->Init());
    client.Handshake();
    Pump(client.end, server.end, 0);
    EXPECT_TRUE(client.ctx->IsEstablished());
    EXPECT_TRUE(server.ctx->IsEstablished());
  }
  TlsContextSide server;
  TlsContextSide client;
};

// Bytes the library refuses to encrypt cannot be sent later: the write
// ends the connection instead of leaving a hole in the stream.
TEST(TLSConnectionCtx, RefusedWriteEndsTheConnection) {
  ScopedLogMask mask(kTlsLogCategory);
  CaptureLog log;
  EstablishedPair pair;
  EXPECT_GT(pair.client.ctx->Shutdown(pair.client.end.pipe), 0u);
  // The close notification is no failure for the peer.
  Pump(pair.client.end, pair.server.end, 0);
  EXPECT_EQ(pair.server.ctx->GetErrorKind(), TlsErrorKind::kNone);
  EXPECT_EQ(pair.server.end.pipe.errors_taken, 0);
  pair.client.Write(PatternBytes(10, 0));
  EXPECT_TRUE(log.Contains(Prefixed("TLS[%p]: encrypt error: \"UNKNOWN\"", pair.client.ctx.get())));
  EXPECT_EQ(pair.client.ctx->GetErrorKind(), TlsErrorKind::kOther);
  EXPECT_FALSE(pair.client.ctx->GetErrorMessage().empty());
  EXPECT_EQ(pair.client.end.pipe.errors_taken, 1);
  pair.client.Write(PatternBytes(10, 0));
  EXPECT_EQ(pair.client.end.pipe.errors_taken, 1);
}

// A damaged record ends the connection; what was decrypted before it in the
// same delivery stays delivered.
TEST(TLSConnectionCtx, DamagedRecordAfterGoodData) {
  EstablishedPair pair;
  const ByteVector data = PatternBytes(1000, 9);
  pair.server.Write(data);
  ByteVector bytes = pair.server.end.pipe.TakeToPeer();
  const uint8_t damaged[] = {0x17, 0x03, 0x03, 0x00, 0x20, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                             13,   14,   15,   16,   17,   18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  bytes.Append(damaged, sizeof(damaged));
  uint64_t delivered = 0;
  EXPECT_TRUE(pair.client.ctx->Input(bytes, delivered, pair.client.end.pipe));
  EXPECT_EQ(delivered, data.size());
  EXPECT_EQ(pair.client.end.pipe.plain, data);
  EXPECT_EQ(pair.client.ctx->GetErrorKind(), TlsErrorKind::kOther);
  EXPECT_EQ(pair.client.end.pipe.errors_taken, 1);
  // The alert reaches the server, which ends too.
  Pump(pair.client.end, pair.server.end, 0);
  EXPECT_NE(pair.server.ctx->GetErrorKind(), TlsErrorKind::kNone);
  EXPECT_EQ(pair.server.end.pipe.errors_taken, 1);
}

// An own certificate without its private key cannot be presented.
TEST(TLSConnectionCtx, OwnCertificateWithoutKeyIsNotSetUp) {
  ScopedLogMask mask(kTlsLogCategory);
  CaptureLog log;
  auto bare = std::make_shared<X509VavoCertificate>(TestServerCertificate(0)->Serialize());
  ASSERT_TRUE(bare->IsValid());
  TLSConnectionCtx ctx;
  ctx.SetOwnCertificate(bare);
  EXPECT_FALSE(ctx.Init());
  EXPECT_FALSE(ctx.IsInitialised());
  EXPECT_TRUE(log.Contains("TLS: use RSA private key error: \""));

  // Another certificate's key does not match it either.
  auto mismatched = std::make_shared<X509VavoCertificate>(TestServerCertificate(0)->Serialize());
  mismatched->SetPrivateKey(TestServerCertificate(1)->GetPrivateKey());
  TLSConnectionCtx other;
  other.SetOwnCertificate(mismatched);
  EXPECT_FALSE(other.Init());
  EXPECT_TRUE(log.Contains("TLS: use certificate error: \""));
}

}  // namespace

}  // namespace zuza
