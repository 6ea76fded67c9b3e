// A configuration's requests over the real HTTP client and TLS on loopback,
// on the core message thread, against a stand-in behind a TLS front whose
// CA is the trust store the system files give; the seconds clock is the
// test's own, so the schedule is seen to the second.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/run_context.h"
#include "folder_config/folder_config.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "jobs/worker_pool.h"
#include "net/connection_pool.h"
#include "net/tcp_stack_fixture.h"
#include "settings/settings_view.h"
#include "support/address_text.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/global_settings_defaults.h"
#include "support/http_stand_in.h"
#include "support/scoped_log_mask.h"
#include "support/system_files_root.h"
#include "support/temp_dir.h"
#include "support/tls_front_stand_in.h"
#include "support/tls_test_certificates.h"

namespace zuza {
namespace {

constexpr char kSecret[] = "ABMJBSIBHFY2TYQ2KKFMF6ZTNOR5YFCMQ";
constexpr char kAnswer[] = R"({"trackers": [{"addr": "192.0.2.1:4000"}], "relays": [], "refresh": 600})";

class FolderConfigFetchTest : public TcpStackTest {
 protected:
  FolderConfigFetchTest() {
    workers_ = std::make_shared<WorkerPool>(1);
    GetVavoMessageThread()->AttachWorkerPool(workers_);
    context_->set_worker_pool(workers_);
  }

  // A CA trusted through the system files, and a certificate for
  // "localhost" signed by it.
  void SetUp() override {
    ResetGlobalSettingsToDefaults();
    TcpStackTest::SetUp();
    FolderConfig::ClearRegistry();
    const std::optional<std::string> failed = WriteCaAndServerFiles(root_.path(), "localhost");
    ASSERT_FALSE(failed) << *failed;
    root_.MakeDirs("etc/ssl/certs");
    root_.WriteFile("etc/ssl/certs/ca-certificates.crt", ContentsOf(root_.Path("ca.pem")));
    front_ = std::make_unique<TlsFrontStandIn>(host_.port(), root_.Path("server.pem"), root_.Path("server.key"));
    ASSERT_NE(front_->port(), 0);
  }
  void TearDown() override {
    OnCore([this] { configs_.clear(); });
    FolderConfig::ClearRegistry();
    TcpStackTest::TearDown();
  }

  struct Folder {
    std::shared_ptr<FolderKey> key;
    std::shared_ptr<FolderConfig> config;  // held as a folder holds it
    std::string requesting;                // the line that logs its request
  };
  // A folder whose secret names the front by the host name or address.
  Folder FolderNaming(const std::string& name) {
    const std::string host_port = name + ":" + std::to_string(front_->port());
    Folder folder;
    folder.key = UnmanagedFolderKey::Create(std::string(kSecret) + "@" + host_port);
    EXPECT_NE(folder.key, nullptr);
    OnCore([&] { folder.config = FolderConfig::ClaimForFolderKey(*folder.key, context_->main_settings()); });
    configs_.push_back(folder.config);
    folder.requesting = "Requesting folder config https://" + host_port + "/vavo.conf";
    return folder;
  }
  void RequestIfDue(const Folder& folder) {
    OnCore([&] { folder.config->RequestIfDue(*folder.key, context_); });
  }
  bool WaitUntilAnswered(const Folder& folder) {
    return WaitOnCore([&] { return !folder.config->requesting(); });
  }

  FakeClock clock_;
  TempDir root_;
  ScopedSystemFilesRoot system_files_{root_.path()};
  ScopedLogMask mask_{0xFFFFFFFF};
  CaptureLog log_;
  std::shared_ptr<WorkerPool> workers_;
  std::shared_ptr<RunContext> context_ = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  std::vector<std::shared_ptr<FolderConfig>> configs_;  // core thread
  HttpStandIn host_{[](const StandInRequest&) { return StandInReply{200, {}, kAnswer}; }};
  std::unique_ptr<TlsFrontStandIn> front_;
};

TEST_F(FolderConfigFetchTest, OneRequestAtATimeThenEveryRefreshAndAFailureKeepsTheServers) {
  host_.AddFault({StandInFault::Kind::kHold, 0, "", nullptr});
  const Folder folder = FolderNaming("localhost");

  // While the answer is held, no second request goes out, though the 30
  // seconds of a configuration without an answer have passed (and the
  // client's own timeout has not).
  RequestIfDue(folder);
  ASSERT_TRUE(host_.WaitForHeld(1));
  AdvanceClock(clock_, 60);
  RequestIfDue(folder);
  EXPECT_EQ(log_.CountLines(folder.requesting), 1u);
  host_.ReleaseHeld();
  ASSERT_TRUE(WaitUntilAnswered(folder));
  OnCore([&] {
    EXPECT_TRUE(folder.config->loaded());
    EXPECT_EQ(folder.config->refresh(), 600);
    ASSERT_EQ(folder.config->GetTrackers().size(), 1u);
    EXPECT_TRUE(folder.config->GetTrackers().entries()[0].ipv4.Equals(Address("192.0.2.1:4000")));
  });
  ASSERT_EQ(host_.requests().size(), 1u);
  EXPECT_EQ(host_.requests()[0].target, "/vavo.conf");

  // The next request waits the answer's refresh from the start of the last
  // one, 60 seconds ago; its 500 keeps the servers.
  host_.AddFault({StandInFault::Kind::kStatus, 500, "busy", nullptr});
  AdvanceClock(clock_, 539);
  RequestIfDue(folder);
  EXPECT_EQ(log_.CountLines(folder.requesting), 1u);
  AdvanceClock(clock_, 1);
  RequestIfDue(folder);
  EXPECT_EQ(log_.CountLines(folder.requesting), 2u);
  ASSERT_TRUE(WaitUntilAnswered(folder));
  EXPECT_EQ(host_.requests().size(), 2u);
  OnCore([&] {
    EXPECT_TRUE(folder.config->loaded());
    EXPECT_EQ(folder.config->GetTrackers().size(), 1u);
  });
}

// The last folder lets go of its configuration while the answer is held:
// the request is closed with it, never let go of open.
TEST_F(FolderConfigFetchTest, AConfigurationLetGoOfWhileAskingClosesItsRequest) {
  host_.AddFault({StandInFault::Kind::kHold, 0, "", nullptr});
  Folder folder = FolderNaming("localhost");
  RequestIfDue(folder);
  ASSERT_TRUE(host_.WaitForHeld(1));
  OnCore([&] {
    configs_.clear();
    folder.config.reset();
  });
  EXPECT_TRUE(WaitOnCore([] { return ConnectionPool::Instance().CheckAllReleased(); }));
  host_.ReleaseHeld();
}

TEST_F(FolderConfigFetchTest, AHostThatNeverAnsweredIsAskedAgainEveryThirtySeconds) {
  // The certificate names "localhost", not the address: every handshake
  // fails, and the configuration has no servers.
  const Folder folder = FolderNaming("127.0.0.1");

  for (size_t asked = 1; asked <= 2; ++asked) {
    SCOPED_TRACE(asked);
    RequestIfDue(folder);
    EXPECT_EQ(log_.CountLines(folder.requesting), asked);
    ASSERT_TRUE(WaitUntilAnswered(folder));
    OnCore([&] { EXPECT_FALSE(folder.config->loaded()); });
    AdvanceClock(clock_, 29);
    RequestIfDue(folder);
    EXPECT_EQ(log_.CountLines(folder.requesting), asked);
    AdvanceClock(clock_, 1);
  }
  EXPECT_TRUE(host_.requests().empty());
  EXPECT_EQ(front_->handshakes(), 0u);
}

}  // namespace
}  // namespace zuza
