#include "http/webui_listener.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/http_test_server.h"
#include "http/webui_credentials.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "platform/whole_file.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/global_settings_defaults.h"
#include "support/net_namespace.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {
namespace {

using http_test::Client;
using http_test::kServed;
using http_test::TestServer;

// The loopback test server (its own listener stands in for a port that is
// taken), the storage folder in a temporary directory, and the failure
// handler recording the reason.
class WebuiListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGlobalSettingsToDefaults();
    SetStoragePath(storage_.path());
    NetworkLockGuard lock;
    g_webui_settings.enable = 1;
    SetWebuiListenerFailureHandler([this](std::string_view reason) { failure_ = std::string(reason); });
  }
  void TearDown() override {
    NetworkLockGuard lock;
    StopWebuiListener();
    SetWebuiListenerFailureHandler(nullptr);
    ResetGlobalSettingsToDefaults();
  }

  uint16_t Start(const std::string& listen, const ClientApiListen& client_api = {}) {
    NetworkLockGuard lock;
    g_webui_settings.listen.Set(listen);
    StartWebuiListener(client_api);
    return GetWebuiListenerAddress().port;
  }

  std::string PortFile() const {
    const std::optional<ByteVector> bytes = ReadWholeFile(storage_.Path("http.port").c_str(), kNoSizeCap);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(none)");
  }

  TestServer server_;
  TempDir storage_;
  std::optional<std::string> failure_;
};

TEST_F(WebuiListenerTest, PortZeroIsKeptAcrossRestartsUntilAStop) {
  const uint16_t port = Start("127.0.0.1:0");
  ASSERT_NE(port, 0);
  EXPECT_EQ(PortFile(), std::to_string(port));
  Client client(port);
  client.Send("GET /gui/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(client.ReadResponse(), kServed);

  EXPECT_EQ(Start("127.0.0.1:0"), port);
  {
    NetworkLockGuard lock;
    StopWebuiListener();
  }
  const uint16_t stopped_port = GetWebuiListenerAddress().port;
  EXPECT_EQ(stopped_port, 0);
  // A fresh start binds whatever port the system gives; the file follows.
  const uint16_t fresh = Start("127.0.0.1:0");
  ASSERT_NE(fresh, 0);
  EXPECT_EQ(PortFile(), std::to_string(fresh));
  EXPECT_FALSE(failure_);
}

TEST_F(WebuiListenerTest, AnAddressThatDoesNotParseOpensNothingAndTheDaemonRunsOn) {
  ScopedLogMask mask(0x100);
  CaptureLog log;
  EXPECT_EQ(Start("localhost:8888"), 0);
  EXPECT_TRUE(log.Contains("Failed to parse WebUI listen address localhost:8888")) << ::testing::PrintToString(log.Lines());
  EXPECT_FALSE(failure_);
}

TEST_F(WebuiListenerTest, APortTakenQuitsTheDaemonWhileTheWebUIIsEnabled) {
  ScopedLogMask mask(0x100);
  CaptureLog log;
  const std::string taken = "127.0.0.1:" + std::to_string(server_.port());
  EXPECT_EQ(Start(taken), 0);
  EXPECT_TRUE(log.Contains("Failed to bind to 127.0.0.1:" + std::to_string(server_.port())))
      << ::testing::PrintToString(log.Lines());
  EXPECT_EQ(failure_, "Unable to init WebUI. Exiting...");
}

TEST_F(WebuiListenerTest, TheClientApiTakesTheLoopbackApiPortInsteadOfTheListenAddress) {
  // A port just let go of: the API binds it on the loopback address.
  const uint16_t free_port = Start("127.0.0.1:0");
  ASSERT_NE(free_port, 0);
  {
    NetworkLockGuard lock;
    StopWebuiListener();
  }
  EXPECT_EQ(Start("0.0.0.0:0", ClientApiListen{true, free_port}), free_port);
  EXPECT_EQ(GetWebuiListenerAddress().IsLoopback(), true);
  EXPECT_EQ(PortFile(), std::to_string(free_port));

  const ClientApiListen client_api{true, server_.port()};
  // webui.listen would bind; the API port is taken.
  EXPECT_EQ(Start("127.0.0.1:0", client_api), 0);
  EXPECT_EQ(failure_, "Unable to init WebUI. Exiting...");

  // With the web UI off as well, only the API's listener is tried and a
  // failure does not quit.
  failure_.reset();
  {
    NetworkLockGuard lock;
    g_webui_settings.enable = 0;
  }
  EXPECT_EQ(Start("127.0.0.1:0", client_api), 0);
  EXPECT_FALSE(failure_);
}

TEST_F(WebuiListenerTest, AListenerOtherMachinesReachWarnsWhileNoPasswordIsSet) {
  // The unspecified address stays inside a namespace of the test's own.
  ScopedNetworkNamespace network_namespace;
  if (!network_namespace.entered()) GTEST_SKIP() << "no network namespace can be made here";
  struct Case {
    const char* listen;
    bool password;
    bool warned;
  };
  const Case cases[] = {
      {"127.0.0.1:0", false, false},
      {"0.0.0.0:0", false, true},
      {"0.0.0.0:0", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + (c.password ? " with a password" : ""));
    {
      NetworkLockGuard lock;
      g_webui_settings.username.Set(std::string("admin"));
      if (c.password) {
        ASSERT_TRUE(HashWebuiPassword("secret"));
      } else {
        g_webui_settings.hashword.Set(ByteVector());
      }
    }
    CaptureLog log;
    EXPECT_NE(Start(c.listen), 0);
    const std::string warning = "Warning: the web UI listens on 0.0.0.0:" +
                                std::to_string(GetWebuiListenerAddress().port) + " with no password set";
    EXPECT_EQ(log.Contains(warning), c.warned) << ::testing::PrintToString(log.Lines());
    NetworkLockGuard lock;
    StopWebuiListener();
  }
}

}  // namespace
}  // namespace zuza
