// The sync commands in process: a workflow run's job on the real core
// message thread, whose folders are the command processor's own kind with
// files controllers of their own (no disk work), made by a stand-in for the
// management client that records what was asked and replied. The seconds
// clock is a fake one.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/benc_list.h"
#include "command_processor/basic_vavo_function.h"
#include "command_processor/in_memory_response_cache.h"
#include "command_processor/job_impl.h"
#include "command_processor/recv_function.h"
#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "platform/os_info_posix.h"
#include "platform/path_macros.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/json_dict.h"
#include "support/registered_settings.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "transfer/fake_transfer_host.h"
#include "transfer/vostrel_cpu_vavo_folder.h"
#include "vostrel_cpu/server_msg_callback.h"

namespace zuza {
namespace VostrelCpu {
namespace sync_commands_test {

using Strings = std::vector<std::string>;

constexpr char kSecret[] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
constexpr char kOtherSecret[] = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";

// The folder as the manager would have made it for the key.
class KeyedFolder final : public VostrelCpuVavoFolder {
 public:
  KeyedFolder(const RunContext& creator, std::shared_ptr<FolderKey> key) : VostrelCpuVavoFolder(creator) {
    SetKey(std::move(key));
  }
};

// The management client's face: replies, and folders made from the policy
// the job hands over (a virtual one when the policy says "virtual").
class FolderServer final : public IServerMsgCallback {
 public:
  explicit FolderServer(RunContext& creator) : creator_(creator) {}

  void SendToServer(const BencodedDict& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(message.ToJson());
  }
  BaseTransfer* CreateJobFolder(std::shared_ptr<FolderKey> key, const BencodedDict& entry) override {
    auto folder = std::make_unique<KeyedFolder>(creator_, key);
    folder->SetPath(entry.GetString("path"));
    folder->SetFilesController(MakeTestFilesController(folder->GetSettings(), entry.GetString("path"),
                                                       entry.GetInt("virtual") == 1 ? 2 : 0));
    std::lock_guard<std::mutex> lock(mutex_);
    policies_.push_back(entry.ToJson());
    folders_.push_back(std::move(folder));
    return folders_.back().get();
  }
  Strings Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  Strings Policies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return policies_;
  }
  // Core thread.
  std::vector<VavoFolder*> Folders() const {
    std::vector<VavoFolder*> folders;
    for (const auto& folder : folders_) folders.push_back(folder.get());
    return folders;
  }
  VostrelCpuVavoFolder& Folder(size_t index) { return *folders_.at(index); }
  void DropFolders() { folders_.clear(); }

 private:
  RunContext& creator_;
  mutable std::mutex mutex_;
  Strings sent_;
  Strings policies_;
  std::vector<std::unique_ptr<VostrelCpuVavoFolder>> folders_;
};

// A file entry of the folder's tree with present of total pieces.
VavoFileEntry* AddEntry(VostrelCpuVavoFolder& folder, const std::string& path, uint32_t present,
                        uint32_t total) {
  VavoFilesController& controller = *folder.GetFilesController();
  VavoFileEntry entry =
      VavoFileEntry::ConstructForPathWithContent(*SecretKey(), PathVector(path), controller.GetRootPath(),
                                                 ByteVector(20, 7), total, 1000 * total, EntryType::kFile);
  VavoFileEntry* inserted = controller.InsertEntry(entry);
  EXPECT_NE(inserted, nullptr);
  if (inserted) inserted->have_pieces = present;
  return inserted;
}

class SyncCommandsTest : public MessageThreadTest {
 protected:
  void SetUp() override {
    MessageThreadTest::SetUp();
    creator_.set_settings(settings_);
    OnCore([&] {
      JobServices services;
      services.server = &server_;
      services.cache = std::make_shared<InMemoryResponseCache>(1 << 20, nullptr);
      services.folders = [this] { return server_.Folders(); };
      job_ = std::make_shared<JobImpl>("J", services);
    });
  }
  void TearDown() override {
    OnCore([&] {
      job_->CancelAll();
      job_.reset();
      server_.DropFolders();
    });
    MessageThreadTest::TearDown();
  }

  // The console's policy for the secret's folder.
  void AllowFolder(const std::string& secret) {
    OnCore([&] {
      job_->OnNewTransfer(UnmanagedFolderKey::Create(secret),
                          JsonDict(R"({"type":"workflowTransfer","workflowTransferId":"J"})"));
    });
  }
  // The command with the id {"job":"J","n":n} and the "opts" given.
  static BencodedDict Command(const std::string& cmd, int n, const std::string& opts, int retry = 0) {
    BencodedDict command = JsonDict(R"({"m":"vostrelCpu","cmd":")" + cmd + R"(","id":{"job":"J","n":)" +
                                    std::to_string(n) + R"(},"opts":)" + opts + "}");
    if (retry != 0) command.SetInt("retry", retry);
    return command;
  }
  static std::string Opts(const char* key, const std::string& secret, const std::string& location,
                          const std::string& extra = "") {
    return std::string(R"({")") + key + R"(":")" + secret + R"(","location":")" + location + "\"" + extra +
           "}";
  }
  // Runs the command through the job; the error of a command that gets no
  // reply, else "".
  std::string Run(const BencodedDict& command) {
    std::string error;
    OnCore([&] {
      try {
        job_->ProcessCommand(command);
      } catch (const std::exception& failure) {
        error = failure.what();
      }
    });
    return error;
  }
  std::string LastReply() {
    const Strings sent = server_.Sent();
    return sent.empty() ? "" : sent.back();
  }
  size_t InProgress() {
    size_t count = 0;
    OnCore([&] { count = job_->CountInProgress(); });
    return count;
  }

  std::shared_ptr<TransferSettings> settings_ = RegisteredSettings();
  RunContext creator_{SettingsView(g_main_settings)};
  FakeTransferHost host_;
  FolderServer server_{creator_};
  std::shared_ptr<JobImpl> job_;
  TempDir dir_;
  ScopedLogMask mask_{0xFFFFFFFF};
  CaptureLog log_;
};

TEST(SyncCommandParseTest, TheLocationFitsThisMachineAndAMalformedCommandIsRefused) {
  const OSInfo os;
  const std::string traits = os.sysname + ", " + os.machine + ", " + os.release + ", " + os.version;
  ASSERT_EQ(os.sysname, "Linux");
  const std::string home = GetPathMacros({}).at("%HOME%");
  struct Case {
    std::string opts;
    std::string location;  // or the error
    bool fails;
  };
  const Case cases[] = {
      {R"({"ro_secret":"S","location":{"LINUX":"/a","x86_64":"/b"}})", "/a", false},
      {R"({"ro_secret":"S","location":{")" + os.machine + R"(":"/b","windows":"/w"}})", "/b", false},
      {R"({"ro_secret":"S","location":"/a//b/"})", "/a/b", false},
      {R"({"ro_secret":"S","location":"%HOME%/x"})", home + "/x", false},
      {R"({"ro_secret":"S","location":"/a","files":["a/b","c"]})", "/a", false},
      {R"({"ro_secret":"S","location":{"linux":5}})", "Location should be a string", true},
      {R"({"ro_secret":"S","location":{"linux":5,")" + os.machine + R"(":"/b"}})",
       "Location should be a string", true},
      {R"({"ro_secret":"S","location":{"windows":"/w"}})",
       "No suitable location found for traits of this machine, traits=" + traits, true},
      {R"({"ro_secret":"S","location":5})", "Location should be either string or dictionary", true},
      {R"({"ro_secret":"S"})", "Location attribute is missing", true},
      {R"({"location":"/a"})", "vavo command is incorrectly formatted", true},
      {R"({"ro_secret":"S","location":""})", "vavo command is incorrectly formatted", true},
      {R"("opts")", "vavo command is incorrectly formatted", true},
      {R"({"ro_secret":"S","location":"/a","files":["/etc/passwd"]})",
       "vavo command is incorrectly formatted", true},
      {R"({"ro_secret":"S","location":"/a","files":["../x"]})", "vavo command is incorrectly formatted",
       true},
      {R"({"ro_secret":"S","location":"/a","files":["a/../../x"]})", "vavo command is incorrectly formatted",
       true},
  };
  for (const Case& c : cases) {
    const BencodedDict command = JsonDict(R"({"cmd":"recvfiles","id":{"n":1},"opts":)" + c.opts + "}");
    try {
      RecvFunction request(command, nullptr);
      EXPECT_FALSE(c.fails) << c.opts;
      EXPECT_EQ(request.GetLocation(), c.location) << c.opts;
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(c.fails) << c.opts << ": " << error.what();
      EXPECT_EQ(error.what(), c.location) << c.opts;
    }
  }
  // The machine traits are the kernel's, in this order.
  EXPECT_EQ(MachineTraits()[0], os.sysname);
  EXPECT_EQ(MachineTraits()[1], os.machine);
}

TEST_F(SyncCommandsTest, AMalformedCommandGetsNoReplyAndChangesNothing) {
  AllowFolder(kSecret);
  const std::string location = dir_.MakeDirs("r");
  const std::string opts[] = {
      R"("opts")",
      R"({"ro_secret":")" + std::string(kSecret) + R"(","location":["x"]})",
      Opts("ro_secret", kSecret, location, R"(,"files":["/etc/passwd"])"),
      Opts("ro_secret", kSecret, location, R"(,"files":["../x"])"),
  };
  for (const std::string& o : opts) EXPECT_NE(Run(Command("recvfiles", 1, o)), "") << o;
  EXPECT_TRUE(server_.Sent().empty());
  EXPECT_TRUE(server_.Policies().empty());
  EXPECT_EQ(InProgress(), 0u);
}

TEST_F(SyncCommandsTest, TheFolderPolicyCarriesTheOptionsAndAFileListMakesItSelective) {
  AllowFolder(kSecret);
  AllowFolder(kOtherSecret);
  const std::string whole = dir_.MakeDirs("whole");
  const std::string selective = dir_.MakeDirs("selective");
  EXPECT_EQ(Run(Command("recvfiles", 1, Opts("ro_secret", kSecret, whole, R"(,"options":{"x":{"y":[1]}})"))),
            "");
  EXPECT_EQ(Run(Command("recvfiles", 2, Opts("ro_secret", kOtherSecret, selective, R"(,"files":[])"))), "");
  const Strings policies = server_.Policies();
  ASSERT_EQ(policies.size(), 2u);
  const BencodedDict first = JsonDict(policies[0]);
  EXPECT_EQ(first.GetString("path"), whole);
  EXPECT_EQ(first.GetString("secret"), kSecret);
  EXPECT_EQ(first.Find("preferences")->ToJson(), R"({"x":{"y":[1]}})");
  const BencodedDict second = JsonDict(policies[1]);
  EXPECT_EQ(second.Find("preferences")->ToJson(), R"({"enable_placeholders":0,"vavo_level":1})");
  EXPECT_EQ(second.Find("virtual"), nullptr);
  // Nothing is selected for an empty list, and neither folder has settled.
  EXPECT_EQ(InProgress(), 2u);
  EXPECT_TRUE(server_.Sent().empty());
  // The key's id is logged, never the secret.
  EXPECT_TRUE(log_.Contains("Added new folder key=" + UnmanagedFolderKey::Create(kSecret)->GetKeyIdHex() +
                            " location=" + whole + " id="));
  EXPECT_FALSE(log_.Contains(kSecret));
}

TEST_F(SyncCommandsTest, SendingOneFileMakesAVirtualFolderAndADirectoryAWholeOne) {
  AllowFolder(kSecret);
  AllowFolder(kOtherSecret);
  const std::string file = dir_.WriteFile("one.bin", "data");
  const std::string directory = dir_.MakeDirs("d");
  EXPECT_EQ(Run(Command("sendfiles", 1, Opts("rw_secret", kSecret, file))), "");
  EXPECT_EQ(Run(Command("sendfiles", 2, Opts("rw_secret", kOtherSecret, directory))), "");
  const Strings policies = server_.Policies();
  ASSERT_EQ(policies.size(), 2u);
  const BencodedDict single = JsonDict(policies[0]);
  EXPECT_EQ(single.GetInt("virtual"), 1);
  EXPECT_EQ(single.Find("preferences")->ToJson(), R"({"enable_placeholders":0,"vavo_level":1})");
  const BencodedDict whole = JsonDict(policies[1]);
  EXPECT_EQ(whole.Find("virtual"), nullptr);
  EXPECT_EQ(whole.Find("preferences")->ToJson(), "{}");
  OnCore([&] { EXPECT_TRUE(server_.Folder(0).GetFilesController()->IsVirtual()); });
  // Neither is indexed yet.
  EXPECT_EQ(InProgress(), 2u);
  EXPECT_TRUE(server_.Sent().empty());
}

TEST_F(SyncCommandsTest, ARepeatedReceiveNeedsAHigherRetryAndAnotherSecretMayNotUseTheLocation) {
  AllowFolder(kSecret);
  AllowFolder(kOtherSecret);
  const std::string location = dir_.MakeDirs("r");
  const std::string opts = Opts("ro_secret", kSecret, location, R"(,"files":[])");
  EXPECT_EQ(Run(Command("recvfiles", 1, opts)), "");
  // An error of execution is both replied and reported to the caller.
  const std::string expired = "Zuza message for " + location + " is expired, ignored";
  EXPECT_EQ(Run(Command("recvfiles", 2, opts)), expired);
  EXPECT_EQ(LastReply(), R"({"error":")" + expired + R"(","reqId":{"job":"J","n":2}})");

  log_.Clear();
  EXPECT_EQ(Run(Command("recvfiles", 3, opts, 1)), "");
  EXPECT_TRUE(log_.Contains("Reusing existing folder id="));
  EXPECT_EQ(server_.Policies().size(), 1u);
  EXPECT_EQ(InProgress(), 1u);

  // Another secret, or other files, at the place in use.
  const std::string in_use = "Location " + location + " is being used for other transfer";
  for (const std::string& other : {Opts("ro_secret", kOtherSecret, location, R"(,"files":[])"),
                                   Opts("ro_secret", kSecret, location, R"(,"files":["a"])"),
                                   Opts("ro_secret", kSecret, location + "/", "")}) {
    EXPECT_EQ(Run(Command("recvfiles", 4, other, 5)), in_use) << other;
    EXPECT_EQ(LastReply(), R"({"error":")" + in_use + R"(","reqId":{"job":"J","n":4}})") << other;
  }
  EXPECT_EQ(InProgress(), 1u);
  // A check with the same retry takes the receive over and, the folder being
  // idle, replies at once with its (still empty) hash.
  EXPECT_EQ(Run(Command("checkrecv", 5, opts, 1)), "");
  EXPECT_EQ(InProgress(), 0u);
  EXPECT_EQ(LastReply(),
            R"({"reqId":{"job":"J","n":5},"value":{"hash":"","location":")" + location + R"("}})");
  // The first receive and the one taken over never replied.
  const Strings sent = server_.Sent();
  EXPECT_EQ(sent.size(), 5u);
  for (const std::string& reply : sent) {
    EXPECT_EQ(reply.find(R"("n":1})"), std::string::npos) << reply;
    EXPECT_EQ(reply.find(R"("n":3})"), std::string::npos) << reply;
  }
}

TEST_F(SyncCommandsTest, StopSendingEndsTheSendAndRemovesItsFolder) {
  AllowFolder(kSecret);
  const std::string directory = dir_.MakeDirs("d");
  EXPECT_EQ(Run(Command("sendfiles", 1, Opts("rw_secret", kSecret, directory))), "");
  EXPECT_EQ(InProgress(), 1u);
  // Any file list of the stop is irrelevant to the match.
  EXPECT_EQ(Run(Command("stopsending", 2, Opts("rw_secret", kSecret, directory, R"(,"files":["x"])"))), "");
  EXPECT_EQ(LastReply(), R"({"reqId":{"job":"J","n":2},"value":{"stoppedSend":{"job":"J","n":1}}})");
  EXPECT_EQ(InProgress(), 0u);
  EXPECT_TRUE(log_.Contains("Stop synchronization"));
  EXPECT_EQ(Run(Command("stopsending", 3, Opts("rw_secret", kSecret, directory))), "");
  EXPECT_EQ(LastReply(), R"({"error":"no send operation in progress","reqId":{"job":"J","n":3}})");
  EXPECT_EQ(server_.Sent().size(), 2u);
}

TEST_F(SyncCommandsTest, CheckReceiveRepliesOnceTheFolderIsIdleAndRemovesIt) {
  FakeClock clock;
  AllowFolder(kSecret);
  const std::string location = dir_.MakeDirs("r");
  const std::string opts = Opts("ro_secret", kSecret, location);
  // A receive makes the folder; its first file still waits for data.
  EXPECT_EQ(Run(Command("recvfiles", 1, opts)), "");
  VavoFileEntry* partial = nullptr;
  ByteVector hash;
  OnCore([&] {
    partial = AddEntry(server_.Folder(0), "a.bin", 1, 2);
    hash = server_.Folder(0).GetFilesController()->GetTree().GetTreeHash();
  });
  struct Case {
    std::string response;
    std::string value;
  };
  const std::string hex = hash.ToString();
  const Case cases[] = {
      {"", R"({"hash":")" + hex + R"(","location":")" + location + "\"}"},
      {R"(,"response":{"missingFiles":1})", R"({"hash":")" + hex + R"(","missingFiles":[]})"},
      {R"(,"response":{})", R"({"hash":")" + hex + "\"}"},
  };
  int n = 1;
  for (const Case& c : cases) {
    ++n;
    OnCore([&] { partial->have_pieces = 1; });
    // The receive (or the check before) is taken over by the check.
    EXPECT_EQ(Run(Command("checkrecv", n, Opts("ro_secret", kSecret, location, c.response))), "");
    EXPECT_EQ(InProgress(), 1u) << c.response;
    AdvanceClock(clock, 1);
    EXPECT_EQ(InProgress(), 1u) << c.response;
    // Every second tick tests: the first one after the data came replies.
    OnCore([&] { partial->have_pieces = 2; });
    AdvanceClock(clock, 1);
    EXPECT_EQ(InProgress(), 0u) << c.response;
    EXPECT_EQ(LastReply(),
              R"({"reqId":{"job":"J","n":)" + std::to_string(n) + R"(},"value":)" + c.value + "}");
    EXPECT_TRUE(log_.Contains("Check recv found folder id=" + std::to_string(server_.Folder(0).GetId()) +
                              " is idle, removing and completing"));
    EXPECT_TRUE(log_.Contains("Stop synchronization"));
    log_.Clear();
    // The next check finds the (stopped) folder again.
    EXPECT_EQ(Run(Command("recvfiles", 10 + n, opts)), "");
  }
}

TEST_F(SyncCommandsTest, ListedFilesMissingFromTheTreeFailTheReceiveOnceTheTreeIsKnown) {
  AllowFolder(kSecret);
  const std::string location = dir_.MakeDirs("r");
  EXPECT_EQ(Run(Command("recvfiles", 1, Opts("ro_secret", kSecret, location, R"(,"files":["nope","gone"])"))),
            "");
  EXPECT_TRUE(log_.Contains("waits for tree hash in order to start selecting files"));
  EXPECT_EQ(InProgress(), 1u);
  OnCore([&] {
    AddEntry(server_.Folder(0), "there.bin", 0, 1);
    // The files controller has nothing left to do.
    server_.Folder(0).GetListeners().Notify(&VavoCoreListener::OnTransferJobEvent,
                                            static_cast<BaseTransfer*>(&server_.Folder(0)));
  });
  EXPECT_EQ(LastReply(),
            R"({"error":"Files are unavailable on remote peer: nope, gone","reqId":{"job":"J","n":1}})");
  EXPECT_EQ(InProgress(), 0u);
}

TEST_F(SyncCommandsTest, AnUnchangedHashIsTestedAtMostOncePer61Seconds) {
  FakeClock clock;
  AllowFolder(kSecret);
  const std::string location = dir_.MakeDirs("r");
  EXPECT_EQ(Run(Command("recvfiles", 1, Opts("ro_secret", kSecret, location))), "");
  ByteVector first;
  OnCore([&] {
    AddEntry(server_.Folder(0), "a.bin", 1, 1);
    first = server_.Folder(0).UpdateTreeHash();
  });
  // The first test records the hash the folder now has.
  log_.Clear();
  AdvanceClock(clock, 61);
  EXPECT_EQ(LastReply(), R"({"reqId":{"job":"J","n":1},"value":")" + first.ToString() + "\"}");
  EXPECT_EQ(InProgress(), 0u);

  // A second receive starts from that hash and waits for it to move.
  EXPECT_EQ(Run(Command("recvfiles", 2, Opts("ro_secret", kSecret, location))), "");
  EXPECT_EQ(InProgress(), 1u);
  const std::string quiet = "hash remains=" + first.ToString() + ", keep quiet";
  EXPECT_EQ(log_.CountLines(quiet), 1u);
  AdvanceClock(clock, 60);
  EXPECT_EQ(log_.CountLines(quiet), 1u);
  AdvanceClock(clock, 1);
  EXPECT_EQ(log_.CountLines(quiet), 2u);
  ByteVector second;
  OnCore([&] {
    AddEntry(server_.Folder(0), "b.bin", 1, 1);
    second = server_.Folder(0).GetFilesController()->GetTree().GetTreeHash();
  });
  AdvanceClock(clock, 30);
  EXPECT_EQ(InProgress(), 1u);
  // A completed download has the next tick test at once.
  OnCore([&] {
    VavoFileEntry* entry = server_.Folder(0).GetFilesController()->GetTree().FindNode("b.bin")->GetData();
    server_.Folder(0).GetListeners().Notify(&VavoCoreListener::OnFileDownloadCompleted, *entry,
                                            static_cast<BaseTransfer*>(&server_.Folder(0)), true);
  });
  AdvanceClock(clock, 1);
  EXPECT_EQ(LastReply(), R"({"reqId":{"job":"J","n":2},"value":")" + second.ToString() + "\"}");
  EXPECT_EQ(InProgress(), 0u);
}

TEST_F(SyncCommandsTest, AFolderThatGoesEndsItsSendWithoutAReplyAndLeavesNoReceiveHoldingIt) {
  FakeClock clock;
  AllowFolder(kSecret);
  AllowFolder(kOtherSecret);
  EXPECT_EQ(Run(Command("sendfiles", 1, Opts("rw_secret", kSecret, dir_.MakeDirs("d")))), "");
  EXPECT_EQ(Run(Command("recvfiles", 2, Opts("ro_secret", kOtherSecret, dir_.MakeDirs("r")))), "");
  EXPECT_EQ(InProgress(), 2u);
  OnCore([&] { server_.DropFolders(); });
  EXPECT_EQ(InProgress(), 1u);
  // The receive's ticks find no folder to test.
  AdvanceClock(clock, 61);
  AdvanceClock(clock, 61);
  EXPECT_TRUE(server_.Sent().empty());
}

}  // namespace sync_commands_test
}  // namespace VostrelCpu
}  // namespace zuza
