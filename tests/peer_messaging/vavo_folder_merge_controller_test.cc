// The merge controller's dispatch: roles, malformed messages, the files
// controller going away, the exclusive-merge request, and the folder's
// activity entry while a merge runs.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/string.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "jobs/job_activity_monitor.h"
#include "jobs/job_activity_report.h"
#include "jobs/worker_job.h"
#include "peer_messaging/merge_controller_fixture.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

using VavoFolderMergeControllerTest = MergeControllerTest;

TEST_F(VavoFolderMergeControllerTest, AMessageForTheOtherRoleEndsTheMergeWithoutErrorOrReply) {
  struct Case {
    const char* name;
    bool to_master;
    const char* log;
  };
  const Case cases[] = {
      {"get_root", true, "must be merge slave for get_root"},
      {"root", false, "must be merge master for root"},
      {"acl_nodes", false, "must be merge master for acl_nodes"},
      {"get_acl_entries", true, "must be merge slave for get_acl_entries"},
      {"acl_entries_accepted", false, "must be merge master for acl_entries_accepted"},
      {"get_nodes", true, "must be merge slave for get_nodes"},
      {"nodes", false, "must be merge master for nodes"},
      {"get_files", true, "must be merge slave for get_files"},
      {"get_have_pieces", true, "must be merge slave for get_have_pieces"},
  };
  ScopedLogMask mask(64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    std::unique_ptr<VavoFolderMergeController> controller = MakeController(a_, b_, c.to_master);
    // A message that would otherwise be well formed.
    BencodedDict message;
    BencodedDict initial;
    MakeController(b_, a_, true)->GenerateInitialRequest(initial);
    message = initial;
    message.Remove("m");
    message.SetTextCStr("m", c.name);
    BencodedDict reply;
    EXPECT_FALSE(Deliver(*controller, message, reply));
    EXPECT_EQ(reply.Size(), 0u);
    EXPECT_EQ(controller->error_code(), VAVO_ERROR::SE_NO_ERROR);
    EXPECT_TRUE(log.Contains("MC[" + a_.files->GetFolderKey()->ToString() + "] [B2B2]: " + c.log));
  }
}

TEST_F(VavoFolderMergeControllerTest, MalformedMessagesAreBadMessages) {
  struct Case {
    const char* name;
    BencodedDict message;
    bool to_master;
    const char* error;
  };
  auto with = [](const char* name, auto&& fill) {
    BencodedDict message = Named(name);
    fill(message);
    return message;
  };
  auto get_root = [&](auto&& change) {
    BencodedDict message;
    MakeController(a_, b_, true)->GenerateInitialRequest(message);
    change(message);
    return message;
  };
  const std::vector<Case> cases = {
      {"no name", with("x", [](BencodedDict& m) { m.Remove("m"); }), false,
       "Invalid message got from remote."},
      {"an empty name", with("", [](BencodedDict&) {}), false, "Invalid message got from remote."},
      {"a name that is a number",
       with("x",
            [](BencodedDict& m) {
              m.Remove("m");
              m.SetInt("m", 7);
            }),
       false, "Invalid message got from remote."},
      {"get_root without its hash", get_root([](BencodedDict& m) { m.Remove("hash"); }), false,
       "Failed to process message 'get_root'."},
      {"get_root with a number for its hash", get_root([](BencodedDict& m) {
         m.Remove("hash");
         m.SetInt("hash", 1);
       }),
       false, "Failed to process message 'get_root'."},
      {"get_root with a text for its time", get_root([](BencodedDict& m) {
         m.Remove("time");
         m.SetTextCStr("time", "now");
       }),
       false, "Failed to process message 'get_root'."},
      {"root with a list for your_time", get_root([](BencodedDict& m) {
         m.Remove("m");
         m.SetTextCStr("m", "root");
         m.AddList("your_time");
       }),
       true, "Failed to process message 'root'."},
      {"an access-list message to a folder without an access list", Named("get_acl_nodes"), false,
       "Failed to process message 'get_acl_nodes'."},
  };
  ScopedLogMask mask(64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    std::unique_ptr<VavoFolderMergeController> controller = MakeController(a_, b_, c.to_master);
    BencodedDict reply;
    EXPECT_FALSE(Deliver(*controller, c.message, reply));
    EXPECT_EQ(reply.Size(), 0u);
    EXPECT_EQ(controller->error_code(), VAVO_ERROR::SE_MC_INVALID_MESSAGE);
    EXPECT_EQ(controller->error_message(), c.error);
    EXPECT_TRUE(log.Contains("]: bad '")) << "no bad-message line";
  }
}

TEST_F(VavoFolderMergeControllerTest, AnUnknownNameIsReportedAsAnAssertion) {
  ScopedLogMask mask(64);
  // Names match exactly: another letter case is another name.
  for (const char* name : {"Get_root", "get_roots", "bitfield"}) {
    SCOPED_TRACE(name);
    CaptureLog log;
    std::unique_ptr<VavoFolderMergeController> controller = MakeController(a_, b_, false);
    BencodedDict reply;
    EXPECT_FALSE(Deliver(*controller, Named(name), reply));
    EXPECT_EQ(reply.Size(), 0u);
    EXPECT_EQ(controller->error_code(), VAVO_ERROR::SE_MC_INVALID_MESSAGE);
    EXPECT_EQ(controller->error_message(), "Invalid message got from remote.");
    EXPECT_TRUE(log.Contains(std::string("got unknown message '") + name + "'"));
    EXPECT_TRUE(log.Contains("assert failed core/VavoFolderMergeController:"));
  }
  // A peer's name of any length: the line shows its start.
  CaptureLog log;
  std::unique_ptr<VavoFolderMergeController> controller = MakeController(a_, b_, false);
  BencodedDict reply;
  EXPECT_FALSE(Deliver(*controller, Named(std::string(100000, 'n').c_str()), reply));
  EXPECT_TRUE(log.Contains("got unknown message '" + std::string(kMaxLoggedPeerTextBytes, 'n') + kCutMark + "'"));
  EXPECT_FALSE(log.Contains(std::string(kMaxLoggedPeerTextBytes + 1, 'n')));
}

TEST_F(VavoFolderMergeControllerTest, AStoppedOrDestroyedFilesControllerEndsTheMerge) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "stopped");
    MergeDevice device = MakeDevice(destroy ? "gone" : "stopped", PeerOf(0x33));
    std::unique_ptr<VavoFolderMergeController> controller = MakeController(device, a_, false);
    if (destroy) {
      device.files.reset();
    } else {
      // Stopped by its owner, on the core thread.
      CoreLock core_lock;
      device.files->Stop();
    }
    BencodedDict message;
    MakeController(a_, b_, true)->GenerateInitialRequest(message);
    BencodedDict reply;
    EXPECT_FALSE(Deliver(*controller, message, reply));
    EXPECT_EQ(reply.Size(), 0u);
    EXPECT_EQ(controller->error_code(), VAVO_ERROR::SE_MC_HASH_CHANGED_DURING_MERGE);
    EXPECT_EQ(controller->error_message(), "Failed process message. Hash was changed during merge");
  }
}

TEST_F(VavoFolderMergeControllerTest, OnlyFilesAskForTheExclusiveMergeAndWithTheirConnection) {
  const std::shared_ptr<PeerMessageConnection> connection = MakeConnection(a_, b_, ByteVector());
  std::unique_ptr<VavoFolderMergeController> slave = MakeController(a_, b_, false);
  std::unique_ptr<FolderMerges> merges = MakeFolderMerges(a_);
  merges->controller.AddActiveRequest(connection);

  BencodedDict get_root;
  MakeController(b_, a_, true)->GenerateInitialRequest(get_root);
  BencodedDict reply;
  ASSERT_TRUE(Deliver(*slave, get_root, reply, &merges->controller, connection.get()));
  EXPECT_FALSE(merges->went_exclusive());

  // Without the folder's bookkeeping there is nothing to ask.
  BencodedDict files = Named("files");
  files.AddList("files");
  reply.Clear();
  Deliver(*slave, files, reply, nullptr, connection.get());
  EXPECT_FALSE(merges->went_exclusive());

  reply.Clear();
  Deliver(*slave, files, reply, &merges->controller, connection.get());
  EXPECT_TRUE(merges->went_exclusive());
  EXPECT_NE(connection->callback(), nullptr);
  EXPECT_FALSE(merges->controller.CanStartMerge());
  // It was this merge's: its end lifts it.
  merges->controller.OnMergeFinished(connection.get());
  EXPECT_TRUE(merges->controller.CanStartMerge());
}

TEST_F(VavoFolderMergeControllerTest, TheFolderIsListedAsMergingWhileAControllerLives) {
  auto monitor = std::make_shared<JobActivityMonitor>(600);
  MergeDevice device;
  device.settings = MakeTestFolderSettings();
  device.id = PeerOf(0x44);
  {
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(device.settings);
    device.files = VavoFilesController::Create(MakeRunContext(context), 0);
    // Set up as its owner does, on the core thread.
    CoreLock core_lock;
    device.files->SetUpNew(dir_.MakeDirs("watched"), SecretKey(), false, nullptr, nullptr, monitor);
  }
  auto merging = [&] { return monitor->BuildReport().GetRows().at(Worker::Job::kMergingTree).info; };

  std::unique_ptr<VavoFolderMergeController> controller = MakeController(device, a_, false);
  EXPECT_EQ(merging(), device.files->GetRootPath());
  controller.reset();
  EXPECT_EQ(merging(), "");

  // The entry goes with the controller even when the files controller went
  // first.
  controller = MakeController(device, a_, true);
  device.files.reset();
  EXPECT_NE(merging(), "");
  controller.reset();
  EXPECT_EQ(merging(), "");
}

TEST_F(VavoFolderMergeControllerTest, DifferentTreesEndWithEachSideHoldingWhatItLacked) {
  AddCommonEntries();
  AddEntry(a_, "only-a", a_.id, 5);
  AddEntry(b_, "only-b", b_.id, 6);
  std::unique_ptr<VavoFolderMergeController> master = MakeController(a_, b_, true);
  std::unique_ptr<VavoFolderMergeController> slave = MakeController(b_, a_, false);
  std::unique_ptr<FolderMerges> master_merges = MakeFolderMerges(a_);
  std::unique_ptr<FolderMerges> slave_merges = MakeFolderMerges(b_);
  const std::shared_ptr<PeerMessageConnection> to_master = MakeConnection(a_, b_, ByteVector());
  const std::shared_ptr<PeerMessageConnection> to_slave = MakeConnection(b_, a_, ByteVector());
  const MergeRun run = RunMerge(*master, *slave, {&master_merges->controller, to_master.get()},
                                {&slave_merges->controller, to_slave.get()});

  EXPECT_EQ(run.failed, nullptr);
  ASSERT_GE(run.names.size(), 3u);
  EXPECT_EQ(run.names[2], "get_nodes");
  auto paths = [](const std::vector<VavoFileEntry>& entries) {
    std::vector<std::string> out;
    for (const VavoFileEntry& entry : entries) out.push_back(entry.GetPath());
    return out;
  };
  EXPECT_EQ(paths(run.master_received), std::vector<std::string>{"only-b"});
  EXPECT_EQ(paths(run.slave_received), std::vector<std::string>{"only-a"});
  EXPECT_EQ(master->received_count(), 1u);
  EXPECT_EQ(slave->received_count(), 1u);
  EXPECT_FALSE(master->trees_equal());
  EXPECT_EQ(master->error_code(), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(slave->error_code(), VAVO_ERROR::SE_NO_ERROR);
  // Each side took entries only as the folder's exclusive merge.
  EXPECT_TRUE(master_merges->went_exclusive());
  EXPECT_TRUE(slave_merges->went_exclusive());
}

}  // namespace

}  // namespace zuza
