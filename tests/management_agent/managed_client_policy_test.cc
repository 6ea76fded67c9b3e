// The console's policy applied by the agent of a running manager: the
// history event and the policy id, the advanced settings as the complete
// set, tags, the retry of a failed policy, the settings file out of reach,
// a busy bind port, and the connectivity settings (servers looked up and
// installed as the default folder configuration, vavo.conf's winning, the
// ping interval, a failed lookup), against a stand-in console on loopback.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/sockaddr.h"
#include "cloud/registered_cloud_stores.h"
#include "cloud_azure/azure_credentials.h"
#include "cloud_s3/s3_credentials.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/core_state.h"
#include "core/run_context.h"
#include "core/tag_map.h"
#include "folder_config/folder_config.h"
#include "management_agent/agent_console_fixture.h"
#include "management_agent/managed_client.h"
#include "manager/speed_scheduler.h"
#include "manager/vavo_manager.h"
#include "platform/unique_fd.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/setting_ops.h"
#include "settings/transfer_settings.h"

namespace zuza {
namespace {

std::shared_ptr<TransferSettings> GlobalStore() {
  CoreLock lock;
  return GetVavoManager()->GetRunContext()->settings();
}

SockAddr Address(const char* text) {
  bool ok = false;
  SockAddr address = SockAddr::Parse(text, &ok);
  EXPECT_TRUE(ok) << text;
  return address;
}

TEST_F(AgentConsoleTest, APolicyBecomesCurrentAndASectionOfTheWrongTypeIsSkipped) {
  StartWithConsole(console_.address());
  Approve();
  // An approved agent the console keeps waiting is connected by a policy.
  ASSERT_TRUE(console_.Send(R"({"m":"status","subsystem":"auth","status":"pending","message":"wait"})"));
  ASSERT_TRUE(WaitForState(State::PENDING_APPROVAL));
  ASSERT_TRUE(console_.Send(R"({"m":"policy","id":7})"));
  EXPECT_EQ(WaitForPolicyEvent(1), R"({"policy_id":7,"status":0,"success":true})");
  ASSERT_TRUE(WaitForState(State::CONNECTED));
  // The policy's event, among those of the device's own start.
  const std::vector<HistoryRecorder::Event> recorded = history_.events();
  const auto applied = std::find_if(recorded.begin(), recorded.end(),
                                    [](const HistoryRecorder::Event& event) { return event.text == "Apply policy"; });
  ASSERT_NE(applied, recorded.end());
  EXPECT_EQ(applied->type, 3);
  const std::shared_ptr<ManagedClient> client = Client();
  {
    CoreLock lock;
    EXPECT_EQ(client->context().policy_id, 7);
    EXPECT_EQ(client->context().policy.GetInt64("id"), 7);
  }
  const BencodedDict saved = SavedAgentContext();
  EXPECT_EQ(saved.GetInt64("policy_id"), 7);
  EXPECT_EQ(saved.GetDictConst("policy") ? saved.GetDictConst("policy")->ToJson() : "", R"({"id":7,"m":"policy"})");

  struct Case {
    const char* policy;
    const char* event;
  };
  const Case cases[] = {
      {R"({"m":"policy","id":20,"schedule":[{"day":1,"start":0,"end":24,"down_limit":100,"up_limit":50}]})",
       R"({"policy_id":20,"status":2,"success":true})"},
      // Rules that set no cell fail the section.
      {R"({"m":"policy","id":22,"schedule":[{"day":1,"start":5,"end":5}]})",
       R"({"policy_id":22,"status":1,"success":false})"},
      {R"({"m":"policy","id":21,"schedule":[]})", R"({"policy_id":21,"status":2,"success":true})"},
      {R"({"m":"policy","id":23,"schedule":{},"storages":3,"advanced_settings":[1],"folders":5,)"
       R"("connectivity_settings":"x","tags":{}})",
       R"({"policy_id":23,"status":0,"success":true})"},
  };
  size_t events = 1;
  for (const Case& c : cases) {
    ASSERT_TRUE(console_.Send(c.policy));
    EXPECT_EQ(WaitForPolicyEvent(++events), c.event) << c.policy;
  }
  CoreLock lock;
  EXPECT_EQ(client->context().policy_id, 23);
  EXPECT_FALSE(GetVavoManager()->GetSpeedScheduler().IsEnabled());
}

TEST_F(AgentConsoleTest, TheAdvancedSettingsAreTheCompleteSet) {
  StartWithConsole(console_.address());
  Approve();
  const char* settings = R"({"ignore_symlinks":[1],"transfer_job_skip_locked_files":true})";
  ASSERT_TRUE(console_.Send(std::string(R"({"m":"policy","id":1,"advanced_settings":)") + settings + "}"));
  EXPECT_EQ(WaitForPolicyEvent(1), R"({"policy_id":1,"status":2,"success":true})");
  EXPECT_TRUE(log_.Contains("Can't apply advanced setting 'ignore_symlinks' - incompatible type"));
  const std::shared_ptr<TransferSettings> store = GlobalStore();
  {
    CoreLock lock;
    EXPECT_TRUE(store->Get<bool>(kTransferJobSkipLockedFiles));
    EXPECT_TRUE(store->HasLocalValue(kTransferJobSkipLockedFiles));
    EXPECT_EQ(applied_settings_.applied, std::vector<std::string>{settings});
  }

  // An option set elsewhere (the web UI) and not named returns to its
  // default too.
  const GlobalSettingId send_statistics = FindSettingId("send_statistics");
  ASSERT_TRUE(SetSettingFromText(send_statistics, "false"));
  ASSERT_TRUE(console_.Send(R"({"m":"policy","id":2,"advanced_settings":{}})"));
  EXPECT_EQ(WaitForPolicyEvent(2), R"({"policy_id":2,"status":2,"success":true})");
  EXPECT_TRUE(log_.Contains("Reset advanced setting \"transfer_job_skip_locked_files\" to default value"));
  EXPECT_EQ(GetSettingValueText(send_statistics), "true");
  CoreLock lock;
  EXPECT_FALSE(store->HasLocalValue(kTransferJobSkipLockedFiles));
  EXPECT_FALSE(store->Get<bool>(kTransferJobSkipLockedFiles));
  EXPECT_EQ(Client()->context().policy_id, 2);
}

TEST_F(AgentConsoleTest, ABadTagFailsThePolicyWhichIsTriedAgainWithoutItsTags) {
  StartWithConsole(console_.address());
  Approve();
  ASSERT_TRUE(console_.Send(R"({"m":"policy","id":3,"tags":[{"name":"site"}],)"
                            R"("advanced_settings":{"transfer_job_skip_locked_files":true}})"));
  EXPECT_EQ(WaitForPolicyEvent(1), R"({"policy_id":3,"status":3,"success":false})");
  const std::shared_ptr<ManagedClient> client = Client();
  {
    CoreLock lock;
    EXPECT_TRUE(GetVavoManager()->GetAgentTags().IsEmpty());
    EXPECT_EQ(client->context().policy_id, -1);
    EXPECT_TRUE(GlobalStore()->Get<bool>(kTransferJobSkipLockedFiles)) << "the other sections are applied";
  }
  // About 31 seconds later, once, without the tags.
  Advance(31);
  EXPECT_EQ(WaitForPolicyEvent(2), R"({"policy_id":3,"status":2,"success":true})");
  EXPECT_TRUE(log_.Contains("Reapplying policy"));
  {
    CoreLock lock;
    EXPECT_EQ(client->context().policy_id, 3);
  }

  // Good tags replace the agent's and give the jobs their variables; a
  // policy applied again leaves the tags as they are by then.
  ASSERT_TRUE(console_.Send(R"({"m":"policy","id":4,"tags":[{"name":"site","value":"paris"}]})"));
  EXPECT_EQ(WaitForPolicyEvent(3), R"({"policy_id":4,"status":2,"success":true})");
  OnCore([&] {
    EXPECT_EQ(GetVavoManager()->GetAgentTags().Find("site").value, "paris");
    EXPECT_EQ(client->context().tag_variables,
              (std::vector<std::pair<std::string, std::string>>{{"TAG_site", "paris"}}));
    TagMap moved;
    moved.Set(Tag{"site", "lyon", 0});
    GetVavoManager()->ReplaceAgentTags(moved, false);
    EXPECT_EQ(client->ReapplyPolicy(), 0) << "a policy of tags alone applies nothing else";
    EXPECT_EQ(GetVavoManager()->GetAgentTags().Find("site").value, "lyon");
  });
  EXPECT_EQ(WaitForPolicyEvent(4), R"({"policy_id":4,"status":0,"success":true})");
}

TEST_F(AgentConsoleTest, NoPolicyIsAppliedWhileTheSettingsFileIsOutOfReach) {
  StartWithConsole(console_.address());
  Approve();
  OnCore([] {
    GetVavoManager()->GetCoreState().AddError(BaseError::ErrorType::kError, VAVO_ERROR::SE_SETTINGS_NO_ACCESS,
                                              "", 0, 0);
  });
  ASSERT_TRUE(console_.Send(R"({"m":"policy","id":5,"tags":[{"name":"site","value":"paris"}]})"));
  ASSERT_TRUE(console_.Send(R"({"m":"ping"})"));
  ASSERT_TRUE(log_.WaitFor("Received ping message"));
  const std::shared_ptr<ManagedClient> client = Client();
  OnCore([&] {
    EXPECT_TRUE(history_.policies().empty());
    EXPECT_EQ(client->context().policy.Size(), 0u);
    EXPECT_EQ(client->context().policy_id, -1);
    EXPECT_TRUE(GetVavoManager()->GetAgentTags().IsEmpty());
    GetVavoManager()->GetCoreState().RemoveError(VAVO_ERROR::SE_SETTINGS_NO_ACCESS, 0);
  });
  ASSERT_TRUE(console_.Send(R"({"m":"policy","id":5,"tags":[{"name":"site","value":"paris"}]})"));
  EXPECT_EQ(WaitForPolicyEvent(1), R"({"policy_id":5,"status":2,"success":true})");
}

TEST_F(AgentConsoleTest, ABusyBindPortFailsThePolicyUntilOneAsksForNoPort) {
  // Another program holds the port on every address.
  UniqueFd holder(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(holder.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder.Get(), 1), 0);
  ASSERT_EQ(getsockname(holder.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);

  StartWithConsole(console_.address());
  Approve();
  ASSERT_TRUE(console_.Send(R"({"m":"policy","id":6,"advanced_settings":{"bind_port":)" + std::to_string(port) +
                            "}}"));
  const std::string event = WaitForPolicyEvent(1);
  EXPECT_NE(event.find(R"("policy_id":6)"), std::string::npos) << event;
  EXPECT_NE(event.find(R"("success":false)"), std::string::npos) << event;
  EXPECT_TRUE(log_.Contains("Unable to bind to " + std::to_string(port) + " port"));
  OnCore([&] {
    const std::shared_ptr<BaseCoreError> busy = GetVavoManager()->GetCoreState().GetError(VAVO_ERROR::SE_BIND_PORT_BUSY);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->GetText(), "Bind port " + std::to_string(port) + " is busy");
    EXPECT_EQ(Client()->context().policy_id, -1);
  });

  // The new port's settings reload the network, which takes the agent's
  // connection along.
  ASSERT_TRUE(console_.WaitForConnections(2));
  ASSERT_TRUE(WaitForState(State::CONNECTED));
  ASSERT_TRUE(console_.Send(R"({"m":"policy","id":7})"));
  EXPECT_EQ(WaitForPolicyEvent(2), R"({"policy_id":7,"status":0,"success":true})");
  OnCore([] { EXPECT_FALSE(GetVavoManager()->GetCoreState().HasError(VAVO_ERROR::SE_BIND_PORT_BUSY, false)); });
}

TEST_F(AgentConsoleTest, TheConsolesTrackersBecomeTheDefaultFolderConfiguration) {
  ConsoleStandIn console(0, 8443, 0x7f000003);
  ASSERT_EQ(console.address(), "127.0.0.3:8443");
  StartWithConsole(console.address());
  Approve(console);
  const std::string trackers = R"("connectivity_settings":{"trackers":"{MANAGEMENT_HOST}:3000;{MANAGEMENT_HOST}:3001"}})";
  ASSERT_TRUE(console.Send(R"({"m":"policy","id":8,)" + trackers));
  // Installed while connected: the network is evaluated again.
  EXPECT_EQ(WaitForPolicyEvent(1), R"({"policy_id":8,"status":4,"success":true})");
  const std::shared_ptr<ManagedClient> client = Client();
  std::shared_ptr<FolderConfig> installed;
  {
    CoreLock lock;
    installed = FolderConfig::GetDefault();
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed, client->folder_config());
    EXPECT_EQ(installed->kind(), FolderConfig::Kind::kDefaultSet);
    EXPECT_EQ(installed->GetTrackers().size(), 2u);
    EXPECT_TRUE(installed->GetTrackers().Contains(Address("127.0.0.3:3000")));
    EXPECT_TRUE(installed->GetTrackers().Contains(Address("127.0.0.3:3001")));
    EXPECT_TRUE(installed->relays().empty());
  }
  ASSERT_TRUE(console.WaitForConnections(2));
  ASSERT_TRUE(WaitForState(State::CONNECTED));

  // The same servers again change nothing.
  ASSERT_TRUE(console.Send(R"({"m":"policy","id":9,)" + trackers));
  EXPECT_EQ(WaitForPolicyEvent(2), R"({"policy_id":9,"status":2,"success":true})");
  {
    CoreLock lock;
    EXPECT_EQ(FolderConfig::GetDefault(), installed);
  }

  // Empty texts take the console's servers away.
  ASSERT_TRUE(console.Send(R"({"m":"policy","id":10,"connectivity_settings":{"trackers":"","relays":""}})"));
  EXPECT_EQ(WaitForPolicyEvent(3), R"({"policy_id":10,"status":4,"success":true})");
  EXPECT_TRUE(log_.Contains("ApplyConnectivitySettings: remove the current connectivity settings"));
  CoreLock lock;
  EXPECT_EQ(FolderConfig::GetDefault(), nullptr);
  EXPECT_EQ(client->folder_config(), nullptr);
}

TEST_F(AgentConsoleTest, TheConfigurationFilesServersWinOverTheConsoles) {
  StartWithConsole(console_.address(), "", R"(, "folder_config": {"trackers": [{"addr": "127.0.0.5:4000"}]})");
  {
    CoreLock lock;
    ASSERT_TRUE(FolderConfig::GetDefault());
    ASSERT_EQ(FolderConfig::GetDefault()->kind(), FolderConfig::Kind::kDefaultFile);
  }
  Approve();
  ASSERT_TRUE(console_.Send(R"({"m":"policy","id":11,"connectivity_settings":{"trackers":"{MANAGEMENT_HOST}:3000"}})"));
  EXPECT_EQ(WaitForPolicyEvent(1), R"({"policy_id":11,"status":4,"success":true})");
  EXPECT_TRUE(log_.Contains("new settins are applied, folder config set: 0"));
  {
    CoreLock lock;
    EXPECT_EQ(FolderConfig::GetDefault()->kind(), FolderConfig::Kind::kDefaultFile);
  }
  ASSERT_TRUE(console_.WaitForConnections(2));
  ASSERT_TRUE(WaitForState(State::CONNECTED));

  // Nor can the console take the file's servers away.
  ASSERT_TRUE(console_.Send(R"({"m":"policy","id":12,"connectivity_settings":{"trackers":""}})"));
  EXPECT_EQ(WaitForPolicyEvent(2), R"({"policy_id":12,"status":2,"success":true})");
  CoreLock lock;
  ASSERT_TRUE(FolderConfig::GetDefault());
  EXPECT_EQ(FolderConfig::GetDefault()->kind(), FolderConfig::Kind::kDefaultFile);
}

TEST_F(AgentConsoleTest, APingIntervalAloneChangesNoServersAndAFailedLookupFailsThePolicyOnce) {
  StartWithConsole(console_.address());
  Approve();
  const std::shared_ptr<ManagedClient> client = Client();
  ASSERT_TRUE(console_.Send(R"({"m":"policy","id":14,"connectivity_settings":{"ping_interval":60}})"));
  EXPECT_EQ(WaitForPolicyEvent(1), R"({"policy_id":14,"status":2,"success":true})");
  {
    CoreLock lock;
    EXPECT_EQ(client->ping_interval(), 60);
    EXPECT_EQ(FolderConfig::GetDefault(), nullptr);
    EXPECT_TRUE(client->context().events_server_address.empty());
  }

  // One kind fails (in this network namespace no name query leaves the
  // machine), the other resolves: nothing is installed, and the one event
  // comes after both.
  ASSERT_TRUE(console_.Send(R"({"m":"policy","id":15,"connectivity_settings":{)"
                            R"("trackers":"no-such-host.invalid:3000","relays":"{MANAGEMENT_HOST}:3002",)"
                            R"("events_servers":"{MANAGEMENT_HOST}:9000"}})"));
  EXPECT_EQ(WaitForPolicyEvent(2), R"({"policy_id":15,"status":1,"success":false})");
  EXPECT_TRUE(log_.Contains("failed to lookup received DNS adresses"));
  ASSERT_TRUE(console_.Send(R"({"m":"policy","id":16})"));
  EXPECT_EQ(WaitForPolicyEvent(3), R"({"policy_id":16,"status":0,"success":true})");
  EXPECT_EQ(history_.policies().size(), 3u);
  CoreLock lock;
  EXPECT_EQ(FolderConfig::GetDefault(), nullptr);
  EXPECT_EQ(client->folder_config(), nullptr);
  EXPECT_EQ(client->ping_interval(), ManagedClient::kDefaultPingInterval) << "an absent interval gives the default";
  EXPECT_EQ(client->context().events_server_address, "127.0.0.1:9000");
}

// A policy's storages become the agent's cloud credentials, the S3 ones it
// no longer names forgotten; the message is logged, its secrets are not.
TEST_F(AgentConsoleTest, APolicysStoragesBecomeTheCloudCredentials) {
  RegisterCloudCredentialStores();
  S3Credentials earlier;
  earlier.access_id = "AKIDEARLIER";
  earlier.bucket = "agent-earlier-bucket";
  SetS3Credentials(earlier);
  StartWithConsole(console_.address());
  Approve();
  ASSERT_TRUE(console_.Send(
      R"({"m":"policy","id":30,"storages":[)"
      R"({"type":"s3","accessID":"AKIDAGENT","accessSecret":"agent-s3-secret","bucket":"agent-bucket",)"
      R"("region":"eu-central-1","endpoint":"127.0.0.1:9000","useSSL":false},)"
      R"({"type":"af","account":"agentacct","key":"YWdlbnQtZmlsZXMta2V5","container":"agentshare"},)"
      R"({"type":"azure","account":"agentacct","key":"YWdlbnQtYmxvYi1rZXk="}]})"));
  EXPECT_EQ(WaitForPolicyEvent(1), R"({"policy_id":30,"status":0,"success":true})");

  const S3Credentials s3 = FindS3Credentials("agent-bucket");
  EXPECT_EQ(s3.access_id, "AKIDAGENT");
  EXPECT_EQ(s3.access_secret, "agent-s3-secret");
  EXPECT_EQ(s3.region, "eu-central-1");
  EXPECT_EQ(s3.endpoint, "127.0.0.1:9000");
  EXPECT_EQ(s3.proto, "http");
  const AfCredentials files = FindAzureFilesCredentials("agentacct", "agentshare");
  EXPECT_EQ(files.key, "YWdlbnQtZmlsZXMta2V5");
  EXPECT_EQ(files.proto, "https");
  EXPECT_EQ(FindS3Credentials("agent-earlier-bucket").access_id, "");
  EXPECT_EQ(FindAzureBlobCredentials("agentacct", "").key, "")
      << "an element without its container is skipped";

  EXPECT_TRUE(log_.Contains("agent-bucket"));
  for (const char* secret : {"agent-s3-secret", "YWdlbnQtZmlsZXMta2V5", "YWdlbnQtYmxvYi1rZXk="})
    EXPECT_FALSE(log_.Contains(secret)) << secret;
}

TEST_F(AgentConsoleTest, TheHeldPolicyIsAppliedAgainAtStart) {
  StartWithConsole(console_.address());
  Approve();
  ASSERT_TRUE(console_.Send(R"({"m":"policy","id":17,"advanced_settings":{"transfer_job_skip_locked_files":true}})"));
  EXPECT_EQ(WaitForPolicyEvent(1), R"({"policy_id":17,"status":2,"success":true})");
  EXPECT_EQ(SavedAgentContext().GetInt64("policy_id"), 17);
  DestroyVavoManager();
  log_.Clear();
  StartWithConsole(console_.address());
  EXPECT_EQ(WaitForPolicyEvent(2), R"({"policy_id":17,"status":2,"success":true})");
  EXPECT_TRUE(log_.Contains("Reapplying policy"));
}

}  // namespace
}  // namespace zuza
