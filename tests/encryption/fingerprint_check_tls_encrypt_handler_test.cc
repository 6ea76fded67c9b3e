#include "encryption/fingerprint_check_tls_encrypt_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "encryption/loopback_tls.h"
#include "encryption/recording_return_pipe.h"
#include "support/background_program.h"
#include "support/capture_log.h"
#include "support/run_program.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

constexpr uint32_t kPinningLogCategory = 0x1000;
const char kOpenssl[] = "/usr/bin/openssl";

std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Certificates made with the openssl command once for the binary: a
// self-signed server, two test CAs, and a server signed by each for the
// name "localhost".
class PinningCertificates {
 public:
  static const PinningCertificates& Get() {
    static const PinningCertificates made;
    return made;
  }

  std::string Path(const std::string& name) const { return dir_.Path(name); }
  // The SHA-256 fingerprint the openssl command reports for a certificate.
  ByteVector Fingerprint(const std::string& name) const {
    const ProgramRun run = RunProgram(kOpenssl, {"x509", "-in", Path(name + ".pem"), "-noout", "-fingerprint", "-sha256"},
                                      dir_.path());
    const size_t equals = run.output.find('=');
    ByteVector bytes;
    if (run.status != 0 || equals == std::string::npos) return bytes;
    for (size_t i = equals + 1; i + 1 < run.output.size(); i += 3) {
      bytes.push_back(static_cast<uint8_t>(std::stoi(run.output.substr(i, 2), nullptr, 16)));
    }
    return bytes;
  }

 private:
  PinningCertificates() {
    dir_.WriteFile("ext.cnf", "subjectAltName=DNS:localhost\n");
    Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key", "-out", "self.pem", "-days", "2",
         "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
    for (const std::string index : {"1", "2"}) {
      Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca" + index + ".key", "-out",
           "ca" + index + ".pem", "-days", "2", "-subj", "/CN=Test CA " + index});
      Run({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "server" + index + ".key", "-out",
           "server" + index + ".csr", "-subj", "/CN=localhost"});
      Run({"x509", "-req", "-in", "server" + index + ".csr", "-CA", "ca" + index + ".pem", "-CAkey",
           "ca" + index + ".key", "-set_serial", "5", "-days", "2", "-out", "server" + index + ".pem", "-extfile",
           "ext.cnf"});
    }
  }
  void Run(const std::vector<std::string>& arguments) const {
    const ProgramRun run = RunProgram(kOpenssl, arguments, dir_.path());
    EXPECT_EQ(run.status, 0) << run.errors;
  }

  TempDir dir_;
};

// What the handler got from one connection to the openssl server.
struct ServerReply {
  bool established = false;
  VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
  int errors_taken = 0;
  std::string reply;
};

// Serves the certificate with the openssl command's server on a loopback
// port and runs the handler against it as a client, asking for its status
// page once connected and reading it to its end.
ServerReply ConnectToOpensslServer(const std::string& certificate, FingerprintCheckTLSEncryptHandler& handler) {
  const PinningCertificates& files = PinningCertificates::Get();
  TempDir dir;
  BackgroundProgram server(kOpenssl,
                           {"s_server", "-accept", "127.0.0.1:0", "-cert", files.Path(certificate + ".pem"), "-key",
                            files.Path(certificate + ".key"), "-www", "-naccept", "1"},
                           dir.path(), dir.Path("server"));
  const std::string announced = "ACCEPT 127.0.0.1:";
  ServerReply result;
  if (!WaitUntil([&] { return server.Output().find('\n', server.Output().find(announced)) != std::string::npos; })) {
    ADD_FAILURE() << "the openssl server did not start: " << server.Errors();
    return result;
  }
  const std::string output = server.Output();
  const int port = std::stoi(output.substr(output.find(announced) + announced.size()));
  const UniqueFd connection = ConnectLoopback(port);
  EXPECT_TRUE(connection);
  if (!connection) return result;
  LoopbackSocketPipe pipe(connection.Get());
  std::vector<uint8_t> buffer(16384);
  bool asked = false;
  for (int rounds = 0; rounds < 1000; ++rounds) {
    if (!asked && handler.Handshake(pipe)) {
      const std::string request = "GET / HTTP/1.0\r\n\r\n";
      handler.Encrypt(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(request.data()), request.size()), pipe);
      asked = true;
      result.established = true;
    }
    if (handler.GetError().code != VAVO_ERROR::SE_NO_ERROR) break;
    const ssize_t got = ReceiveWaiting(connection.Get(), buffer);
    if (got <= 0) break;
    uint64_t delivered = 0;
    handler.Decrypt(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)), delivered, pipe);
    // The server keeps the connection open after its page.
    if (pipe.plain.find("</HTML>") != std::string::npos) break;
  }
  server.Signal(SIGTERM);
  server.Wait();
  result.error = handler.GetError().code;
  result.errors_taken = pipe.errors_taken;
  result.reply = pipe.plain;
  return result;
}

enum class Check { kOff, kPinned, kCaFile };

struct Case {
  const char* name;
  Check check;
  const char* server;             // the certificate the openssl server presents
  std::vector<const char*> pins;  // the certificates whose fingerprints are added
  const char* ca;                 // the CA file of the trust-store check
  const char* host;               // the host name given; null for none
  bool accepted;
  const char* line;  // the checking line expected; null for none at all
};

std::unique_ptr<FingerprintCheckTLSEncryptHandler> MakeHandler(const Case& c) {
  const PinningCertificates& files = PinningCertificates::Get();
  std::unique_ptr<FingerprintCheckTLSEncryptHandler> handler;
  if (c.check == Check::kCaFile) {
    handler = std::make_unique<FingerprintCheckTLSEncryptHandler>(
        FingerprintCheckTLSEncryptHandler::TrustStore{files.Path(std::string(c.ca) + ".pem")});
  } else {
    handler = std::make_unique<FingerprintCheckTLSEncryptHandler>(c.check == Check::kPinned);
  }
  if (c.host) handler->SetHostName(c.host);
  // An empty pin is no pin.
  handler->AddTrustedFingerprint(nullptr);
  for (const char* pin : c.pins) handler->AddTrustedFingerprint(std::make_shared<ByteVector>(files.Fingerprint(pin)));
  return handler;
}

TEST(FingerprintCheckTLSEncryptHandler, DecidesOnTheOpensslServer) {
  const Case cases[] = {
      {"off takes a self-signed server", Check::kOff, "self", {}, nullptr, nullptr, true, nullptr},
      {"off takes another CA's server", Check::kOff, "server2", {"self"}, nullptr, "localhost", true, nullptr},
      {"pinned self-signed server", Check::kPinned, "self", {"self"}, nullptr, nullptr, true,
       "status: 1, trusted certs count: 1"},
      {"pinned among others", Check::kPinned, "self", {"server1", "self"}, nullptr, nullptr, true,
       "status: 1, trusted certs count: 2"},
      {"another pin", Check::kPinned, "self", {"server1"}, nullptr, nullptr, false,
       "status: 0, trusted certs count: 1"},
      {"no pin", Check::kPinned, "self", {}, nullptr, nullptr, false, nullptr},
      {"CA file, right name", Check::kCaFile, "server1", {}, "ca1", "localhost", true, nullptr},
      {"CA file, another name", Check::kCaFile, "server1", {}, "ca1", "other.example", false, nullptr},
      {"CA file, another CA's server", Check::kCaFile, "server2", {}, "ca1", "localhost", false, nullptr},
      {"CA file, no name given", Check::kCaFile, "server1", {}, "ca1", nullptr, false, nullptr},
      {"CA file, self-signed server", Check::kCaFile, "self", {}, "ca1", "localhost", false, nullptr},
      {"CA file, pinned other CA's server", Check::kCaFile, "server2", {"server2"}, "ca1", "localhost", true,
       "status: 1, trusted certs count: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogMask mask(kPinningLogCategory);
    CaptureLog log;
    std::unique_ptr<FingerprintCheckTLSEncryptHandler> handler = MakeHandler(c);
    EXPECT_STREQ(handler->GetProtocolName(), "TLS");
    EXPECT_EQ(handler->GetRole(), EncryptHandler::kRoleClient);
    const ServerReply reply = ConnectToOpensslServer(c.server, *handler);
    if (c.accepted) {
      EXPECT_EQ(reply.error, VAVO_ERROR::SE_NO_ERROR);
      EXPECT_NE(reply.reply.find("HTTP/1.0 200 ok"), std::string::npos) << reply.reply;
      EXPECT_EQ(reply.errors_taken, 0);
    } else {
      EXPECT_EQ(reply.error, VAVO_ERROR::SE_ENC_PEER_VERIFY_ERROR);
      EXPECT_EQ(reply.errors_taken, 1);
      EXPECT_TRUE(reply.reply.empty());
    }
    if (c.line) {
      EXPECT_TRUE(log.Contains(c.line));
    } else {
      EXPECT_FALSE(log.Contains("TLS: checking certificate"));
    }
    // A refused pin lists the trusted fingerprints.
    if (!c.accepted && !c.pins.empty()) {
      const std::string pin = PinningCertificates::Get().Fingerprint(c.pins[0]).ToString();
      EXPECT_TRUE(log.Contains("TLS: trusted certificate's fingerprints:"));
      bool listed = false;
      for (const std::string& line : log.Lines()) {
        listed = listed || Lowercase(line).find("tls: \t" + Lowercase(pin)) != std::string::npos;
      }
      EXPECT_TRUE(listed) << pin;
    }
  }
}

// With verification off too the server certificate is fetched as the
// handshake completes (on the connection's job), once: asking for its
// fingerprint afterwards reads what was fetched.
TEST(FingerprintCheckTLSEncryptHandler, ReportsTheServerFingerprint) {
  ScopedLogMask mask(kPinningLogCategory);
  CaptureLog log;
  FingerprintCheckTLSEncryptHandler handler(false);
  EXPECT_EQ(handler.GetPeerCertificateFingerprint(), nullptr);
  const ServerReply reply = ConnectToOpensslServer("self", handler);
  ASSERT_TRUE(reply.established);
  EXPECT_TRUE(log.Contains("certificate has been received"));
  const ByteVector expected = PinningCertificates::Get().Fingerprint("self");
  ASSERT_EQ(expected.size(), 32u);
  const std::shared_ptr<ByteVector> first = handler.GetPeerCertificateFingerprint();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, expected);
  const size_t lines = log.Lines().size();
  const std::shared_ptr<ByteVector> second = handler.GetPeerCertificateFingerprint();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*second, expected);
  EXPECT_EQ(log.Lines().size(), lines);
}

// A trust store that cannot be read leaves no context: the handler has
// failed from its construction and says so at its first handshake step.
TEST(FingerprintCheckTLSEncryptHandler, UnreadableTrustStoreFailsTheHandler) {
  ScopedLogMask mask(kPinningLogCategory);
  CaptureLog log;
  TempDir dir;
  FingerprintCheckTLSEncryptHandler handler(FingerprintCheckTLSEncryptHandler::TrustStore{dir.Path("none.pem")});
  EXPECT_EQ(handler.GetError().code, VAVO_ERROR::SE_ENC_UNKNOWN_ERROR);
  EXPECT_TRUE(log.Contains("TLS: can't load trusted certificates from"));
  handler.SetHostName("localhost");
  handler.AddTrustedFingerprint(std::make_shared<ByteVector>(32, 1));
  RecordingReturnPipe pipe;
  EXPECT_FALSE(handler.Handshake(pipe));
  EXPECT_FALSE(handler.Handshake(pipe));
  EXPECT_EQ(pipe.errors_taken, 1);
  EXPECT_TRUE(pipe.to_peer.empty());
  EXPECT_EQ(handler.GetPeerCertificateFingerprint(), nullptr);
}

}  // namespace

}  // namespace zuza
