#include "encryption/https_encrypt_handler.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/openssl_ptr.h"
#include "crypto/x509.h"
#include "encryption/https_certificate.h"
#include "encryption/loopback_tls.h"
#include "encryption/tls_context_side.h"
#include "support/capture_log.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

constexpr uint32_t kHttpsLogCategory = 0x1000;

std::span<const uint8_t> HttpsText(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// One HTTPS connection on a loopback port, served on its own thread: it
// answers the first line it receives and closes. Every wait is bounded.
class HttpsLoopbackServer {
 public:
  HttpsLoopbackServer(std::string certificate_path, std::string key_path)
      : certificate_path_(std::move(certificate_path)), key_path_(std::move(key_path)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~HttpsLoopbackServer() { Finish(); }

  int port() const { return listener_.port; }
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }

  std::string received;
  VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
  int errors_taken = 0;

 private:
  void Serve() {
    const UniqueFd connection = listener_.Accept();
    if (!connection) return;
    HTTPSEncryptHandler handler(certificate_path_, key_path_);
    LoopbackSocketPipe pipe(connection.Get());
    std::vector<uint8_t> buffer(4096);
    for (int rounds = 0; rounds < 1000; ++rounds) {
      const ssize_t got = ReceiveWaiting(connection.Get(), buffer);
      if (got <= 0) break;
      uint64_t delivered = 0;
      EXPECT_TRUE(handler.Decrypt(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)), delivered, pipe));
      if (handler.GetError().code != VAVO_ERROR::SE_NO_ERROR) break;
      if (pipe.plain.find('\n') != std::string::npos) {
        handler.Encrypt(HttpsText("pong from https\n"), pipe);
        break;
      }
    }
    received = pipe.plain;
    error = handler.GetError().code;
    errors_taken = pipe.errors_taken;
  }

  LoopbackListener listener_;
  std::string certificate_path_;
  std::string key_path_;
  std::thread thread_;
};

// Runs the openssl client against the server with the extra arguments,
// sending one line.
ProgramRun RunOpensslClient(int port, const std::vector<std::string>& extra, const TempDir& dir) {
  std::vector<std::string> arguments = {"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-ign_eof"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  std::string input = "ping over https\n";
  return RunProgram("/usr/bin/openssl", arguments, dir.path(), &FeedStandardInput, &input);
}

// The first certificate the client printed.
UniqueX509 PresentedCertificate(const std::string& output) {
  const size_t begin = output.find("-----BEGIN CERTIFICATE-----");
  if (begin == std::string::npos) return nullptr;
  OpenSSLPtr<BIO> bio(BIO_new_mem_buf(output.data() + begin, static_cast<int>(output.size() - begin)));
  return UniqueX509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::string NameText(const X509_NAME* name) {
  char text[512];
  return X509_NAME_oneline(name, text, sizeof text);
}

time_t ToSeconds(const ASN1_TIME* time) {
  tm parts{};
  if (ASN1_TIME_to_tm(time, &parts) != 1) return 0;
  return timegm(&parts);
}

std::vector<uint8_t> DerOf(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  std::vector<uint8_t> bytes(der, der + std::max(length, 0));
  OPENSSL_free(der);
  return bytes;
}

// The built-in certificate as the openssl client sees it: its subject,
// validity, key and signature; the same one on a second connection of the
// process.
TEST(HTTPSEncryptHandler, PresentsOneBuiltInCertificatePerProcess) {
  TempDir dir;
  const time_t before = time(nullptr);
  std::vector<std::vector<uint8_t>> presented;
  time_t after = 0;
  for (int connection = 0; connection < 2; ++connection) {
    HttpsLoopbackServer server("", "");
    const ProgramRun run = RunOpensslClient(server.port(), {"-showcerts"}, dir);
    server.Finish();
    if (connection == 0) after = time(nullptr);
    EXPECT_EQ(server.error, VAVO_ERROR::SE_NO_ERROR);
    EXPECT_EQ(server.received, "ping over https\n");
    EXPECT_NE(run.output.find("pong from https"), std::string::npos) << run.output << run.errors;
    const UniqueX509 certificate = PresentedCertificate(run.output);
    ASSERT_NE(certificate, nullptr) << run.output;
    presented.push_back(DerOf(certificate.get()));
    if (connection > 0) continue;

    const std::string name = "/C=US/ST=CA/L=San Jose/O=Fernwicket/OU=Quorvik Zuza/CN=Quorvik Zuza";
    EXPECT_EQ(NameText(X509_get_subject_name(certificate.get())), name);
    EXPECT_EQ(NameText(X509_get_issuer_name(certificate.get())), name);
    EXPECT_EQ(X509_get_version(certificate.get()), X509_VERSION_3);
    EXPECT_EQ(X509_get_signature_nid(certificate.get()), NID_sha256WithRSAEncryption);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(certificate.get())), 2048);
    EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(certificate.get())), EVP_PKEY_RSA);
    const time_t not_before = ToSeconds(X509_get0_notBefore(certificate.get()));
    const time_t not_after = ToSeconds(X509_get0_notAfter(certificate.get()));
    // Made at its first need, perhaps by an earlier test of this process:
    // five days before its making to 365 days after it.
    EXPECT_LE(not_before, after - 432000);
    EXPECT_GE(not_before, before - 432000 - 3600);
    EXPECT_GE(not_after - not_before, 370 * 86400);
    EXPECT_LE(not_after - not_before, 370 * 86400 + 1);
  }
  ASSERT_EQ(presented.size(), 2u);
  EXPECT_EQ(presented[0], presented[1]);
}

// Certificate and key files written by the test: a certificate that has
// expired, and a valid one.
struct CertificateFiles {
  std::string certificate;
  std::string key;
};

CertificateFiles WriteCertificate(const TempDir& dir, const std::string& name, int days, int32_t serial) {
  std::optional<HttpsCertificate> made = MakeHttpsCertificate(2048, serial, days);
  EXPECT_TRUE(made.has_value());
  if (!made) return {};
  OpenSSLPtr<BIO> certificate(BIO_new(BIO_s_mem()));
  OpenSSLPtr<BIO> key(BIO_new(BIO_s_mem()));
  EXPECT_EQ(PEM_write_bio_X509(certificate.get(), made->certificate.get()), 1);
  EXPECT_EQ(PEM_write_bio_PrivateKey(key.get(), made->key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  const auto text = [](BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(std::max(length, 0L)));
  };
  return {dir.WriteFile(name + ".crt", text(certificate.get())), dir.WriteFile(name + ".key", text(key.get()))};
}

// A client that refuses the server's certificate tells it why; the alert
// decides the handler's error.
TEST(HTTPSEncryptHandler, ClientAlertDecidesTheError) {
  TempDir dir;
  const CertificateFiles expired = WriteCertificate(dir, "expired", -1, 11);
  const CertificateFiles valid = WriteCertificate(dir, "valid", 30, 12);
  const CertificateFiles stranger = WriteCertificate(dir, "stranger", 30, 13);
  struct Case {
    const char* name;
    const CertificateFiles& served;
    const std::string& trusted;  // the client's CA file
    VAVO_ERROR error;
    const char* reason;
  };
  const Case cases[] = {
      {"expired", expired, expired.certificate, VAVO_ERROR::SE_ENC_PEER_VERIFY_ERROR,
       "reason: \"sslv3 alert certificate expired\""},
      {"unknown issuer", valid, stranger.certificate, VAVO_ERROR::SE_ENC_UNKNOWN_ERROR,
       "reason: \"tlsv1 alert unknown ca\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogMask mask(kHttpsLogCategory);
    CaptureLog log;
    HttpsLoopbackServer server(c.served.certificate, c.served.key);
    const ProgramRun run = RunOpensslClient(server.port(), {"-CAfile", c.trusted, "-verify_return_error"}, dir);
    server.Finish();
    EXPECT_EQ(server.error, c.error) << run.output << run.errors;
    EXPECT_EQ(server.errors_taken, 1);
    EXPECT_TRUE(server.received.empty());
    EXPECT_TRUE(log.Contains("HTTPS: connection [server] has been aborted - code: ")) << run.errors;
    EXPECT_TRUE(log.Contains(c.reason));
  }
  // The same certificates served to a client that trusts them.
  HttpsLoopbackServer server(valid.certificate, valid.key);
  const ProgramRun run = RunOpensslClient(server.port(), {"-CAfile", valid.certificate, "-verify_return_error"}, dir);
  server.Finish();
  EXPECT_EQ(server.error, VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(server.received, "ping over https\n");
  EXPECT_NE(run.output.find("pong from https"), std::string::npos) << run.output << run.errors;
}

TEST(HTTPSEncryptHandler, AbortCodeTable) {
  ERR_clear_error();
  ERR_raise(ERR_LIB_SYS, ECONNRESET);
  const unsigned long system_error = ERR_get_error();
  ASSERT_NE(system_error, 0u);
  struct Case {
    unsigned long code;
    VAVO_ERROR error;
  };
  const Case cases[] = {
      {ERR_PACK(ERR_LIB_SSL, 0, 134), VAVO_ERROR::SE_ENC_PEER_VERIFY_ERROR},
      {ERR_PACK(ERR_LIB_SSL, 0, 1044), VAVO_ERROR::SE_ENC_PEER_VERIFY_ERROR},
      {ERR_PACK(ERR_LIB_SSL, 0, 1045), VAVO_ERROR::SE_ENC_PEER_VERIFY_ERROR},
      {ERR_PACK(ERR_LIB_SSL, 0, 1046), VAVO_ERROR::SE_ENC_PEER_VERIFY_ERROR},
      {ERR_PACK(ERR_LIB_SSL, 0, 1043), VAVO_ERROR::SE_ENC_UNKNOWN_ERROR},
      {ERR_PACK(ERR_LIB_SSL, 0, 1047), VAVO_ERROR::SE_ENC_UNKNOWN_ERROR},
      {ERR_PACK(ERR_LIB_SSL, 0, 267), VAVO_ERROR::SE_ENC_UNKNOWN_ERROR},
      {ERR_PACK(ERR_LIB_X509, 0, 134), VAVO_ERROR::SE_NO_ERROR},
      {system_error, VAVO_ERROR::SE_NO_ERROR},
      {0, VAVO_ERROR::SE_NO_ERROR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HTTPSEncryptHandler::ErrorOfAbortCode(c.code), c.error) << c.code;
  }
}

// An in-memory TLS client against a handler: the handler's side of the pump
// feeds its Decrypt.
struct HttpsPair {
  explicit HttpsPair(std::string certificate = "", std::string key = "")
      : handler(std::move(certificate), std::move(key)), client(MakeClient()) {
    server.receive = [this](std::span<const uint8_t> bytes, RecordingReturnPipe& pipe) {
      uint64_t delivered = 12345;  // must be overwritten
      EXPECT_TRUE(handler.Decrypt(bytes, delivered, pipe));
      delivered_total += delivered;
    };
  }
  static std::unique_ptr<TLSConnectionCtx> MakeClient() {
    auto context = std::make_unique<TLSConnectionCtx>();
    context->SetDirection(BaseTLSConnectionCtx::kDirectionOutgoing);
    EXPECT_TRUE(context->Init());
    return context;
  }
  void Connect(size_t chunk) {
    client.Handshake();
    Pump(client.end, server, chunk);
  }

  HTTPSEncryptHandler handler;
  TlsEndpoint server;
  TlsContextSide client;
  uint64_t delivered_total = 0;
};

TEST(HTTPSEncryptHandler, CarriesDataInAnyChunking) {
  for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}}) {
    SCOPED_TRACE(chunk);
    HttpsPair pair;
    pair.Connect(chunk);
    ASSERT_TRUE(pair.client.ctx->IsEstablished());
    EXPECT_TRUE(pair.handler.Handshake(pair.server.pipe));
    const ByteVector request = PatternBytes(70000, 3);
    pair.client.Write(request);
    Pump(pair.client.end, pair.server, chunk);
    EXPECT_EQ(pair.server.pipe.plain, request);
    EXPECT_EQ(pair.delivered_total, request.size());
    const ByteVector response = PatternBytes(600000, 9);
    pair.handler.Encrypt(response, pair.server.pipe);
    // Output leaves through the scratch buffer, never in larger pieces.
    for (size_t size : pair.server.pipe.send_calls) EXPECT_LE(size, HTTPSEncryptHandler::kScratchSize);
    Pump(pair.client.end, pair.server, chunk);
    EXPECT_EQ(pair.client.end.pipe.plain, response);
    EXPECT_EQ(pair.handler.GetError().code, VAVO_ERROR::SE_NO_ERROR);
    EXPECT_EQ(pair.server.pipe.errors_taken, 0);

    uint64_t delivered = 12345;
    EXPECT_TRUE(pair.handler.Decrypt({}, delivered, pair.server.pipe));
    EXPECT_EQ(delivered, 0u);
  }
}

// The built-in certificate an in-memory client is shown.
std::vector<uint8_t> BuiltInCertificateShown() {
  HttpsPair pair;
  pair.Connect(0);
  if (!pair.client.ctx->FetchPeerCertificate()) return {};
  const UniqueX509 certificate = pair.client.ctx->GetPeerCertificate()->GetX509();
  return certificate ? DerOf(certificate.get()) : std::vector<uint8_t>();
}

// The built-in certificate lives as long as its process: a new process (this
// test binary started again for the child part) makes a new one.
TEST(HTTPSEncryptHandler, AnotherProcessMakesAnotherCertificate) {
  constexpr char kChildOutput[] = "ZUZA_TEST_HTTPS_CHILD_CERTIFICATE";
  const std::vector<uint8_t> own = BuiltInCertificateShown();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(BuiltInCertificateShown(), own);
  // The child runs this test again from its start: it finds the parent's
  // path in its environment.
  const char* inherited = getenv(kChildOutput);
  // Only the parent makes (and removes) the directory: the child ends
  // without running destructors.
  std::optional<TempDir> dir;
  if (!inherited) dir.emplace();
  const std::string path = inherited ? inherited : dir->Path("child.der");
  ScopedEnv environment(kChildOutput, path.c_str());
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::vector<uint8_t> shown = BuiltInCertificateShown();
        FILE* file = fopen(path.c_str(), "wb");
        const bool written = file && fwrite(shown.data(), 1, shown.size(), file) == shown.size();
        if (file) fclose(file);
        std::_Exit(written && !shown.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
  std::ifstream child(path, std::ios::binary);
  const std::vector<uint8_t> other((std::istreambuf_iterator<char>(child)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(other.empty());
  EXPECT_NE(other, own);
  OpenSSLPtr<BIO> der(BIO_new_mem_buf(other.data(), static_cast<int>(other.size())));
  const UniqueX509 certificate(d2i_X509_bio(der.get(), nullptr));
  ASSERT_NE(certificate, nullptr);
  EXPECT_EQ(NameText(X509_get_subject_name(certificate.get())),
            "/C=US/ST=CA/L=San Jose/O=Fernwicket/OU=Quorvik Zuza/CN=Quorvik Zuza");
}

// A certificate that cannot be installed holds the handshake where it is,
// on every step, without failing the connection.
TEST(HTTPSEncryptHandler, UnusableCertificateSettingsHoldTheHandshake) {
  TempDir dir;
  const CertificateFiles valid = WriteCertificate(dir, "valid", 30, 21);
  const std::string missing = dir.Path("missing.pem");
  struct Case {
    const char* name;
    std::string certificate;
    std::string key;
    const char* line;
  };
  const Case cases[] = {
      {"only the certificate", valid.certificate, "", "HTTPS: ssl_certificate or ssl_private_key not set"},
      {"only the key", "", valid.key, "HTTPS: ssl_certificate or ssl_private_key not set"},
      {"certificate file missing", missing, valid.key, "HTTPS: failed to load certificate from file"},
      {"key file missing", valid.certificate, missing, "HTTPS: failed to load private key from file"},
      {"key file not a key", valid.certificate, valid.certificate, "HTTPS: failed to load private key from file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogMask mask(kHttpsLogCategory);
    CaptureLog log;
    HttpsPair pair(c.certificate, c.key);
    pair.client.Handshake();
    ByteVector hello = pair.client.end.pipe.TakeToPeer();
    ASSERT_GT(hello.size(), 10u);
    // Two steps, each with its own attempt.
    pair.server.receive(std::span<const uint8_t>(hello.data(), 10), pair.server.pipe);
    pair.server.receive(std::span<const uint8_t>(hello.data() + 10, hello.size() - 10), pair.server.pipe);
    EXPECT_TRUE(pair.server.pipe.to_peer.empty());
    EXPECT_FALSE(pair.handler.Handshake(pair.server.pipe));
    EXPECT_EQ(pair.handler.GetError().code, VAVO_ERROR::SE_NO_ERROR);
    EXPECT_EQ(pair.server.pipe.errors_taken, 0);
    int specific = 0;
    int general = 0;
    for (const std::string& line : log.Lines()) {
      if (line.find(c.line) != std::string::npos) ++specific;
      if (line.find("HTTPS: failed to load certificate") != std::string::npos &&
          line.find("from file") == std::string::npos) {
        ++general;
      }
    }
    EXPECT_EQ(specific, 3);
    EXPECT_EQ(general, 3);
  }
}

TEST(HTTPSEncryptHandler, FailuresDeliverNothing) {
  ScopedLogMask mask(kHttpsLogCategory);
  {
    SCOPED_TRACE("not TLS");
    CaptureLog log;
    HttpsPair pair;
    uint64_t delivered = 12345;
    EXPECT_TRUE(pair.handler.Decrypt(HttpsText("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), delivered, pair.server.pipe));
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(pair.handler.GetError().code, VAVO_ERROR::SE_ENC_UNKNOWN_ERROR);
    EXPECT_EQ(pair.server.pipe.errors_taken, 1);
    EXPECT_TRUE(log.Contains("HTTPS: connection [server] has been aborted - code: "));
    // A failed handler takes no further step and delivers nothing.
    pair.server.pipe.TakeToPeer();
    pair.client.Handshake();
    Pump(pair.client.end, pair.server, 0);
    EXPECT_FALSE(pair.handler.Handshake(pair.server.pipe));
    EXPECT_FALSE(pair.client.ctx->IsEstablished());
    EXPECT_TRUE(pair.server.pipe.plain.empty());
  }
  {
    SCOPED_TRACE("write before the handshake");
    CaptureLog log;
    HttpsPair pair;
    pair.handler.Encrypt(HttpsText("early"), pair.server.pipe);
    EXPECT_EQ(pair.handler.GetError().code, VAVO_ERROR::SE_ENC_UNKNOWN_ERROR);
    EXPECT_EQ(pair.server.pipe.errors_taken, 1);
    EXPECT_TRUE(pair.server.pipe.to_peer.empty());
    EXPECT_TRUE(log.Contains("HTTPS: encrypt error "));
  }
}

}  // namespace

}  // namespace zuza
