#include "encryption/fingerprint_check_tls_connection_ctx.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "encryption/tls_context_side.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/tls_test_certificates.h"

namespace zuza {

namespace {

// A self-signed server (certificate 0) and a pinning client. The pin
// decides, whether or not the server's chain verifies.
TEST(FingerprintCheckTLSConnectionCtx, PinDecides) {
  struct Case {
    const char* name;
    bool trust_server_as_ca;      // the chain verifies
    std::vector<int> pinned;      // the certificates whose fingerprints are trusted
    bool pin_after_init;
    bool accepted;
    const char* line;
  };
  const Case cases[] = {
      {"no pins, chain fails", false, {}, false, false, nullptr},
      {"no pins, chain verifies", true, {}, false, false, "status: 0, trusted certs count: 0"},
      {"pinned self-signed server", false, {0}, false, true, "status: 1, trusted certs count: 1"},
      {"pinned among others", false, {1, 0}, false, true, "status: 1, trusted certs count: 2"},
      {"pinned after set-up", false, {0}, true, true, "status: 1, trusted certs count: 1"},
      {"another pin, chain verifies", true, {1}, false, false, "status: 0, trusted certs count: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogMask mask(kTlsLogCategory);
    CaptureLog log;
    auto server_ctx = std::make_unique<TLSConnectionCtx>();
    server_ctx->SetDirection(BaseTLSConnectionCtx::kDirectionIncoming);
    server_ctx->SetOwnCertificate(TestServerCertificate(0));
    auto pinning = std::make_unique<FingerprintCheckTLSConnectionCtx>();
    FingerprintCheckTLSConnectionCtx* client_ctx = pinning.get();
    client_ctx->SetVerifyPeer(true);
    if (c.trust_server_as_ca) client_ctx->SetCACertificate(TestServerCertificate(0));
    const auto pin = [&] {
      for (int certificate : c.pinned) {
        client_ctx->AddTrustedFingerprint(
            std::make_shared<ByteVector>(TestServerCertificate(certificate)->GetFingerprint()));
      }
    };
    if (!c.pin_after_init) pin();
    TlsContextSide server(std::move(server_ctx));
    TlsContextSide client(std::move(pinning));
    ASSERT_TRUE(server.ctx->Init());
    ASSERT_TRUE(client.ctx->Init());
    if (c.pin_after_init) pin();
    client.Handshake();
    Pump(client.end, server.end, 0);
    EXPECT_EQ(client.ctx->IsEstablished(), c.accepted);
    EXPECT_EQ(server.ctx->IsEstablished(), c.accepted);
    EXPECT_EQ(client.ctx->GetErrorKind(), c.accepted ? TlsErrorKind::kNone : TlsErrorKind::kVerifyFailed);
    if (c.line) {
      EXPECT_TRUE(log.Contains(c.line));
    }
    if (!c.accepted && !c.pinned.empty()) {
      EXPECT_TRUE(log.Contains("TLS: trusted certificate's fingerprints:"));
    }
  }
}

}  // namespace

}  // namespace zuza
