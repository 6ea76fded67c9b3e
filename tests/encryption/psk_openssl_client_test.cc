// The pre-shared-key server handler against the openssl command's client,
// which shares no code with it, over a loopback TCP connection.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/bytevector.h"
#include "codec/base64.h"
#include "core/run_context.h"
#include "encryption/encrypt_handler_return_pipe.h"
#include "encryption/handler_pair.h"
#include "encryption/psk_encrypt_handler.h"
#include "identity/folder_encryption_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "platform/unique_fd.h"
#include "support/capture_log.h"
#include "support/run_program.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// Writes what the handler makes for the peer straight to the socket.
class PskSocketReturnPipe final : public EncryptHandlerReturnPipe {
 public:
  explicit PskSocketReturnPipe(int fd) : fd_(fd) {}
  void SendToPeer(std::span<const uint8_t> bytes) override {
    size_t offset = 0;
    while (offset < bytes.size()) {
      const ssize_t sent = send(fd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
      if (sent <= 0) return;
      offset += static_cast<size_t>(sent);
    }
  }
  void DeliverPlain(std::span<const uint8_t> bytes) override { plain.append(bytes.begin(), bytes.end()); }
  void TakeError() override { ++errors_taken; }

  std::string plain;
  int errors_taken = 0;

 private:
  int fd_;
};

// A loopback listener whose one connection a PSK server handler serves:
// it answers the first line it receives and closes. Every wait is bounded,
// so a client that never comes ends the thread too.
class LoopbackPskServer {
 public:
  LoopbackPskServer() {
    listener_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_.Get(), 1), 0);
    EXPECT_EQ(getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackPskServer() {
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  // Joins the serving thread; what it saw is then stable.
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }

  std::string received;
  bool established = false;
  VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;

 private:
  static constexpr int kWaitMs = 20000;

  void Serve() {
    pollfd waiting{listener_.Get(), POLLIN, 0};
    if (poll(&waiting, 1, kWaitMs) != 1) return;
    UniqueFd connection(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) return;
    PSKEncryptHandler handler(MakeRunContext(MakeDefaultRunContext()));
    handler.SetRole(EncryptHandler::kRoleServer);
    PskSocketReturnPipe pipe(connection.Get());
    uint8_t buffer[4096];
    for (int rounds = 0; rounds < 1000; ++rounds) {
      pollfd readable{connection.Get(), POLLIN, 0};
      if (poll(&readable, 1, kWaitMs) != 1) break;
      const ssize_t got = recv(connection.Get(), buffer, sizeof buffer, 0);
      if (got <= 0) break;
      uint64_t delivered = 0;
      handler.Decrypt(std::span<const uint8_t>(buffer, static_cast<size_t>(got)), delivered, pipe);
      if (handler.GetError().code != VAVO_ERROR::SE_NO_ERROR) break;
      if (pipe.plain.find('\n') != std::string::npos) {
        handler.Encrypt(TextBytes("pong from the handler\n"), pipe);
        break;
      }
    }
    received = pipe.plain;
    established = handler.IsEstablished();
    error = handler.GetError().code;
  }

  UniqueFd listener_;
  int port_ = 0;
  std::thread thread_;
};

TEST(PSKEncryptHandler, ExchangesDataWithTheOpensslClient) {
  const std::optional<std::string> text = VavoSecret::GenerateReadWrite();
  ASSERT_TRUE(text.has_value());
  const std::shared_ptr<FolderKey> folder = UnmanagedFolderKey::Create(*text);
  ASSERT_NE(folder, nullptr);
  RegisteredShare share(folder);
  const ByteVector secret = FolderEncryptionKey(folder, 1).GetSecretBytes();
  ASSERT_FALSE(secret.empty());
  std::string hex = secret.ToString();

  ScopedLogMask mask(0x1000);
  CaptureLog log;
  LoopbackPskServer server;
  TempDir dir;
  std::string input = "ping from openssl\n";
  const ProgramRun run = RunProgram(
      "/usr/bin/openssl",
      {"s_client", "-tls1_2", "-psk", hex, "-psk_identity", Base32Encode(folder->GetKeyId()), "-connect",
       "127.0.0.1:" + std::to_string(server.port()), "-quiet"},
      dir.path(), &FeedStandardInput, &input);
  server.Finish();

  EXPECT_TRUE(server.established);
  EXPECT_EQ(server.error, VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(server.received, "ping from openssl\n");
  EXPECT_NE(run.output.find("pong from the handler"), std::string::npos) << run.output << run.errors;
  // The client's preference picks one of the two suites the handler offers.
  EXPECT_TRUE(log.Contains("]: cipher: DHE-PSK-AES128-GCM-SHA256, version: TLSv1.2") ||
              log.Contains("]: cipher: DHE-PSK-AES256-GCM-SHA384, version: TLSv1.2"));
}

}  // namespace

}  // namespace zuza
