#include "management_agent/console_stand_in.h"

#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "crypto/x509.h"
#include "management_agent/console_program.h"
#include "platform/unique_fd.h"
#include "support/tls_test_certificates.h"

namespace zuza {

namespace {

// Framed by the test itself, apart from the console's own framing.
std::string Framed(std::string_view json) {
  const auto length = static_cast<uint32_t>(json.size());
  std::string framed = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                        static_cast<char>(length >> 8), static_cast<char>(length)};
  framed.append(json);
  return framed;
}

// A TLS client made straight from the library on a blocking socket whose
// reads give up after a while, trusting whatever certificate it is shown.
class LibraryClient {
 public:
  explicit LibraryClient(uint16_t port) {
    fd_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval limit{20, 0};
    setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = connect(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~LibraryClient() {
    if (ssl_) SSL_free(ssl_);
    if (context_) SSL_CTX_free(context_);
  }
  LibraryClient(const LibraryClient&) = delete;
  LibraryClient& operator=(const LibraryClient&) = delete;

  bool Handshake() {
    if (!connected_) return false;
    context_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_.Get());
    return SSL_connect(ssl_) == 1;
  }

  // SHA-256 of the DER form of the certificate the server showed.
  ByteVector PeerFingerprint() const {
    X509* peer = SSL_get1_peer_certificate(ssl_);
    if (!peer) return ByteVector();
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const int made = X509_digest(peer, EVP_sha256(), digest, &length);
    X509_free(peer);
    return made == 1 ? ByteVector(digest, length) : ByteVector();
  }

  bool Write(std::string_view bytes) {
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  }
  bool WriteRaw(std::string_view bytes) {
    return send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Exactly n plain bytes; none when the stream ends or stalls first.
  std::optional<std::string> Read(size_t n) {
    std::string bytes(n, '\0');
    size_t have = 0;
    while (have < n) {
      const int got = SSL_read(ssl_, bytes.data() + have, static_cast<int>(n - have));
      if (got <= 0) return std::nullopt;
      have += static_cast<size_t>(got);
    }
    return bytes;
  }
  std::optional<std::string> ReadMessage() {
    const std::optional<std::string> header = Read(4);
    if (!header) return std::nullopt;
    const auto byte = [&](size_t i) { return uint32_t{static_cast<uint8_t>((*header)[i])}; };
    return Read(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3));
  }

  // The server ended the stream: close_notify, or the socket closed or reset.
  // A stall (the read's time limit) is no end.
  bool Ended() {
    char byte;
    const int got = SSL_read(ssl_, &byte, 1);
    if (got > 0) return false;
    const int error = SSL_get_error(ssl_, got);
    if (error == SSL_ERROR_ZERO_RETURN) return true;
    return error == SSL_ERROR_SYSCALL && errno != EAGAIN && errno != EWOULDBLOCK;
  }
  // The end of the plain socket, for a client that never spoke TLS.
  bool RawEnded() {
    char buffer[4096];
    for (;;) {
      const ssize_t got = recv(fd_.Get(), buffer, sizeof buffer, 0);
      if (got == 0) return true;
      if (got < 0) return errno == ECONNRESET;
    }
  }

  void Close() { fd_.Reset(); }

 private:
  UniqueFd fd_;
  bool connected_ = false;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

TEST(ConsoleStandIn, PresentsTheChosenCertificate) {
  ByteVector seen[kTestServerCount];
  for (int certificate = 0; certificate < kTestServerCount; ++certificate) {
    SCOPED_TRACE(certificate);
    ConsoleStandIn console(certificate);
    ASSERT_NE(console.port(), 0);
    EXPECT_EQ(console.address(), "127.0.0.1:" + std::to_string(console.port()));
    ASSERT_EQ(console.fingerprint().size(), 32u);
    EXPECT_EQ(console.fingerprint(), TestServerCertificate(certificate)->GetFingerprint());

    LibraryClient client(console.port());
    ASSERT_TRUE(client.Handshake());
    EXPECT_EQ(client.PeerFingerprint(), console.fingerprint());
    ASSERT_TRUE(console.WaitForConnections(1));
    EXPECT_EQ(console.connections(), 1u);
    EXPECT_EQ(console.attempts(), 1u);
    EXPECT_TRUE(console.IsOpen(0));
    EXPECT_FALSE(console.IsOpen(1));
    seen[certificate] = console.fingerprint();
  }
  EXPECT_NE(seen[0], seen[1]);
}

// Frames however the stream cuts them, kept in order with their connection;
// the console's messages reach the newest connection unless told otherwise.
TEST(ConsoleStandIn, CarriesFramesBothWays) {
  ConsoleStandIn console;
  LibraryClient first(console.port());
  ASSERT_TRUE(first.Handshake());
  ASSERT_TRUE(console.WaitForConnections(1));
  // Two frames in one record, then one cut inside its length and its text.
  ASSERT_TRUE(first.Write(Framed(R"({"type":"id"})") + Framed("")));
  const std::string third = Framed(R"({"type":"ping","n":3})");
  ASSERT_TRUE(first.Write(third.substr(0, 2)));
  ASSERT_TRUE(first.Write(third.substr(2, 9)));
  ASSERT_TRUE(first.Write(third.substr(11)));
  ASSERT_TRUE(console.WaitForMessages(3));

  LibraryClient second(console.port());
  ASSERT_TRUE(second.Handshake());
  ASSERT_TRUE(console.WaitForConnections(2));
  ASSERT_TRUE(second.Write(Framed(R"({"from":"second"})")));
  ASSERT_TRUE(console.WaitFor([&] { return console.received().size() == 4; }));
  const std::vector<ConsoleStandIn::Message> received = console.received();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].json, R"({"type":"id"})");
  EXPECT_EQ(received[1].json, "");
  EXPECT_EQ(received[2].json, R"({"type":"ping","n":3})");
  EXPECT_EQ(received[3].json, R"({"from":"second"})");
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(received[i].connection, 0u) << i;
  EXPECT_EQ(received[3].connection, 1u);

  ASSERT_TRUE(console.Send(R"({"type":"policy"})"));
  ASSERT_TRUE(console.Send(0, R"({"type":"status","subsystem":"auth"})"));
  ASSERT_TRUE(console.Send(0, ""));
  EXPECT_EQ(second.ReadMessage(), R"({"type":"policy"})");
  EXPECT_EQ(first.ReadMessage(), R"({"type":"status","subsystem":"auth"})");
  EXPECT_EQ(first.ReadMessage(), "");
  // Unframed bytes arrive as they are.
  ASSERT_TRUE(console.SendRaw(std::string("\xff\xff\xff\xff", 4)));
  EXPECT_EQ(second.Read(4), std::string("\xff\xff\xff\xff", 4));
  EXPECT_FALSE(console.Send(2, "{}"));
  EXPECT_EQ(ConsoleStandIn::Frame("ab"), std::string("\0\0\0\2ab", 6));
}

// A length above the limit closes that connection alone; a message of the
// limit itself is taken.
TEST(ConsoleStandIn, RefusesATooLongLength) {
  ConsoleStandIn console;
  LibraryClient refused(console.port());
  ASSERT_TRUE(refused.Handshake());
  LibraryClient kept(console.port());
  ASSERT_TRUE(kept.Handshake());
  ASSERT_TRUE(console.WaitForConnections(2));

  const std::string longest(ConsoleStandIn::kMaxMessageSize, 'x');
  ASSERT_TRUE(kept.Write(Framed(longest)));
  ASSERT_TRUE(console.WaitForMessages(1));

  const uint32_t too_long = ConsoleStandIn::kMaxMessageSize + 1;
  ASSERT_TRUE(refused.Write(std::string{static_cast<char>(too_long >> 24), static_cast<char>(too_long >> 16),
                                        static_cast<char>(too_long >> 8), static_cast<char>(too_long)} +
                            "{}"));
  ASSERT_TRUE(console.WaitForClosed(0));
  EXPECT_TRUE(refused.Ended());
  EXPECT_TRUE(console.IsOpen(1));
  EXPECT_FALSE(console.Send(0, "{}"));

  ASSERT_TRUE(kept.Write(Framed("{}")));
  ASSERT_TRUE(console.WaitForMessages(2));
  const std::vector<ConsoleStandIn::Message> received = console.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].connection, 1u);
  EXPECT_EQ(received[0].json.size(), ConsoleStandIn::kMaxMessageSize);
  EXPECT_EQ(received[1].json, "{}");
}

// Closes from either side; a peer that never finished a handshake is an
// attempt with no number.
TEST(ConsoleStandIn, TracksClosedConnections) {
  ConsoleStandIn console;
  LibraryClient stranger(console.port());
  ASSERT_TRUE(stranger.WriteRaw("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(stranger.RawEnded());
  EXPECT_EQ(console.attempts(), 1u);
  EXPECT_EQ(console.connections(), 0u);

  LibraryClient leaving(console.port());
  ASSERT_TRUE(leaving.Handshake());
  ASSERT_TRUE(console.WaitForConnections(1));
  leaving.Close();
  ASSERT_TRUE(console.WaitForClosed(0));

  LibraryClient dropped(console.port());
  ASSERT_TRUE(dropped.Handshake());
  LibraryClient also_dropped(console.port());
  ASSERT_TRUE(also_dropped.Handshake());
  ASSERT_TRUE(console.WaitForConnections(3));
  ASSERT_TRUE(console.Send(1, R"({"last":true})"));
  console.CloseAll();
  EXPECT_FALSE(console.IsOpen(1));
  EXPECT_FALSE(console.IsOpen(2));
  EXPECT_FALSE(console.Send("{}"));
  // What was queued went before the close.
  EXPECT_EQ(dropped.ReadMessage(), R"({"last":true})");
  EXPECT_TRUE(dropped.Ended());
  EXPECT_TRUE(also_dropped.Ended());

  // Still listening.
  LibraryClient next(console.port());
  ASSERT_TRUE(next.Handshake());
  ASSERT_TRUE(console.WaitForConnections(4));
  EXPECT_TRUE(console.IsOpen(3));
  EXPECT_EQ(console.attempts(), 5u);
}

// Stopped, the console closes its connections; one started at its port
// serves there at once, with its own certificate.
TEST(ConsoleStandIn, StartsAgainAtThePortWithAnotherCertificate) {
  auto console = std::make_unique<ConsoleStandIn>(0);
  const uint16_t port = console->port();
  const ByteVector first_fingerprint = console->fingerprint();
  LibraryClient before(port);
  ASSERT_TRUE(before.Handshake());
  ASSERT_TRUE(console->WaitForConnections(1));
  console->Stop();
  EXPECT_FALSE(console->IsOpen(0));
  EXPECT_FALSE(console->Send("{}"));
  console->Stop();
  EXPECT_TRUE(before.Ended());
  console.reset();

  ConsoleStandIn again(1, port);
  ASSERT_EQ(again.port(), port);
  LibraryClient after(port);
  ASSERT_TRUE(after.Handshake());
  EXPECT_EQ(after.PeerFingerprint(), again.fingerprint());
  EXPECT_NE(again.fingerprint(), first_fingerprint);
}

// The console program answers every message carrying a confirmId, the
// events with the priority 0, and folds the diffed status reports into one.
TEST(ConsoleProgram, ConfirmsWhatAsksForItAndMergesTheReports) {
  ConsoleProgram console;
  LibraryClient agent(console.port());
  ASSERT_TRUE(agent.Handshake());
  const char* const messages[] = {
      R"({"m":"id","peer":"P","name":"first"})",
      R"({"m":"status","policy_id":1,"shares":[{"id":"f1","status":"indexing","size":{"files":1,"bytes":2}}]})",
      R"({"m":"status","shares":[{"id":"f1","size":{"bytes":3}},{"id":"j1","status":"seeding"}]})",
      R"({"m":"events","confirmId":"7","events":[{"id":4,"eid":1,"e":"Startup"},{"id":5,"eid":3,"e":"x"}]})",
      R"({"m":"events","confirmId":"8","events":[{"id":5,"eid":3,"e":"x"}]})",
      R"({"m":"stats","confirmId":"-9","stats":"{}"})",
  };
  for (const char* message : messages) {
    ASSERT_TRUE(agent.Write(Framed(message)));
  }
  EXPECT_EQ(agent.ReadMessage(), R"({"data":{"priority":0},"id":"7","m":"confirm"})");
  EXPECT_EQ(agent.ReadMessage(), R"({"data":{"priority":0},"id":"8","m":"confirm"})");
  EXPECT_EQ(agent.ReadMessage(), R"({"id":"-9","m":"confirm"})");

  EXPECT_EQ(console.policy_id(), 1);
  ASSERT_TRUE(console.share("f1"));
  EXPECT_EQ(console.share("f1")->ToJson(), R"({"id":"f1","size":{"bytes":3,"files":1},"status":"indexing"})");
  ASSERT_TRUE(console.share("j1"));
  EXPECT_EQ(console.share("j1")->GetString("status"), "seeding");
  ASSERT_EQ(console.events().size(), 2u);
  EXPECT_EQ(console.events()[0].text, "Startup");
  EXPECT_EQ(console.event_batches(), 2u);
  ASSERT_EQ(console.introductions().size(), 1u);
  EXPECT_EQ(console.introductions()[0].message.GetString("name"), "first");
}

// What no agent sends, and what no console sends, fail the test.
TEST(ConsoleProgram, RefusesWhatTheProtocolHasNot) {
  ConsoleProgram console;
  LibraryClient agent(console.port());
  ASSERT_TRUE(agent.Handshake());
  // The confirmation of the message behind it shows that it was read.
  const auto told = [&](const char* message) {
    ASSERT_TRUE(agent.Write(Framed(message)));
    ASSERT_TRUE(agent.Write(Framed(R"({"m":"ping","confirmId":"1"})")));
    EXPECT_EQ(agent.ReadMessage(), R"({"id":"1","m":"confirm"})");
  };
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(told(R"({"m":"bogus"})"), "a message of an unknown kind");
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(told("not json"), "a malformed message");
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(told(R"({"no":"kind"})"), "a malformed message");
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(told(R"({"m":"events","events":[{"e":"no id"}]})"),
                                         "without its id");
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      {
        told(R"({"m":"events","events":[{"id":1,"eid":1,"e":"a"}]})");
        told(R"({"m":"events","events":[{"id":1,"eid":1,"e":"b"}]})");
      },
      "event id 1 told as \"a\" and as \"b\"");
  for (const char* reply : {R"({"m":"vostrelCpu","value":"ok"})", R"({"m":"vostrelCpu","reqId":{"n":1}})",
                            R"({"m":"vostrelCpu","reqId":{"n":1},"value":"ok","error":"e"})",
                            R"({"m":"vostrelCpu","reqId":"n","value":"ok"})"}) {
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(told(reply), "a malformed command reply");
  }
  told(R"({"m":"vostrelCpu","reqId":{"n":1,"job":"J"},"error":"e"})");
  ASSERT_EQ(console.CommandRepliesFor(R"({"job":"J","n":1})").size(), 1u);
  EXPECT_EQ(console.CommandRepliesFor(R"({"job":"J","n":1})")[0].GetString("error"), "e");
  EXPECT_TRUE(console.CommandRepliesFor(R"({"job":"J","n":2})").empty());
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(console.Send(R"({"m":"id"})")), "does not send");
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(console.Send(R"({"m":"status","subsystem":"other"})")),
                          "does not send");
  EXPECT_TRUE(console.Send(R"({"m":"ping"})"));
  EXPECT_EQ(agent.ReadMessage(), R"({"m":"ping"})");
}

}  // namespace

}  // namespace zuza
