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
#include "encryption/loopback_tls.h"
#include "encryption/machine_psk_suites.h"
#include "encryption/psk_encrypt_handler.h"
#include "identity/folder_encryption_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "platform/unique_fd.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/run_program.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// A loopback listener whose one connection a PSK server handler serves:
// it answers the first line it receives and closes. Every wait is bounded,
// so a client that never comes ends the thread too.
class LoopbackPskServer {
 public:
  LoopbackPskServer() {
    EXPECT_TRUE(listener_.fd.IsValid());
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackPskServer() {
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return listener_.port; }
  // Joins the serving thread; what it saw is then stable.
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }

  std::string received;
  bool established = false;
  VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;

 private:
  void Serve() {
    UniqueFd connection = listener_.Accept();
    if (!connection.IsValid()) return;
    PSKEncryptHandler handler(MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings))));
    handler.SetRole(EncryptHandler::kRoleServer);
    LoopbackSocketPipe pipe(connection.Get());
    uint8_t buffer[4096];
    for (int rounds = 0; rounds < 1000; ++rounds) {
      pollfd readable{connection.Get(), POLLIN, 0};
      if (poll(&readable, 1, kLoopbackWaitMs) != 1) break;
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

  LoopbackListener listener_;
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
  // The client's preference picks one of the suites the handler offers.
  bool offered = false;
  for (const std::string& suite : MachinePskOffer({"DHE-PSK-AES128-GCM-SHA256", "DHE-PSK-AES256-GCM-SHA384"})) {
    offered = offered || log.Contains("]: cipher: " + suite + ", version: TLSv1.2");
  }
  EXPECT_TRUE(offered);
}

}  // namespace

}  // namespace zuza
