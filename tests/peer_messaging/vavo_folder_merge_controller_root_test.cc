// The merge controller's root exchange: the clock check, the shortcut for
// a peer that announces a past state of the tree, equal trees and the
// exchange of piece availability, and the wire form of what it writes.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "entries/availability_info.h"
#include "entries/vavo_node.h"
#include "peer_messaging/merge_controller_fixture.h"
#include "platform/monotonic_clock.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

using Names = std::vector<std::string>;

class MergeRootTest : public MergeControllerTest {
 protected:
  // The master's "get_root" as a's controller writes it.
  BencodedDict GetRootFromA() {
    BencodedDict message;
    MakeController(a_, b_, true)->GenerateInitialRequest(message);
    return message;
  }

  // The current availability hash of a device's tree for a peer version.
  static ByteVector AvailabilityHash(MergeDevice& device, uint32_t version = kNewPeer) {
    return device.tree().GetAvailabilityInfo(version).GetHash();
  }

  // Records the device's current tree state in its history and returns its
  // hash.
  static ByteVector RecordState(MergeDevice& device) {
    const ByteVector hash = device.tree().GetTreeHash();
    device.tree().RecordTreeState();
    return hash;
  }
};

TEST_F(MergeRootTest, TheSlaveChecksTheClocksAfterWritingItsRoot) {
  struct Case {
    int32_t max;
    int64_t master_behind;
    bool passes;
  };
  const Case cases[] = {
      {600, 601, false}, {600, 600, true},  {600, -601, false},
      {600, -600, true}, {0, 100000, true}, {-1, 5000, true},
  };
  AddCommonEntries();
  ScopedLogMask mask(64);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "max " << c.max << ", behind " << c.master_behind);
    b_.main_settings->vavo_max_time_diff.store(c.max);
    CaptureLog log;
    BencodedDict get_root = GetRootFromA();
    get_root.Remove("time");
    get_root.SetInt64("time", GetWallClockSeconds() - c.master_behind);
    std::unique_ptr<VavoFolderMergeController> slave = MakeController(b_, a_, false);
    BencodedDict reply;
    EXPECT_EQ(Deliver(*slave, get_root, reply), c.passes);
    ASSERT_EQ(slave->time_difference(), c.master_behind);
    // The root goes out either way.
    EXPECT_EQ(reply.GetString("m"), "root");
    EXPECT_EQ(reply.GetInt64("your_time"), get_root.GetInt64("time"));
    EXPECT_EQ(reply.GetInt64("time"), GetWallClockSeconds());
    if (c.passes) {
      EXPECT_EQ(slave->error_code(), VAVO_ERROR::SE_NO_ERROR);
    } else {
      EXPECT_EQ(slave->error_code(), VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF);
      EXPECT_EQ(slave->error_message(), "Zuza stopped: device time difference more than 600 seconds");
      EXPECT_TRUE(log.Contains("timediff with remote peer " + std::to_string(c.master_behind) +
                               " is more than allowed 600, aborting"));
    }
  }
}

TEST_F(MergeRootTest, TheMasterChecksTheClocksBeforeAnythingElse) {
  AddCommonEntries();
  for (const int64_t slave_behind : {601, 600, -601}) {
    SCOPED_TRACE(slave_behind);
    std::unique_ptr<VavoFolderMergeController> master = MakeController(a_, b_, true);
    BencodedDict get_root;
    master->GenerateInitialRequest(get_root);
    BencodedDict root;
    ASSERT_TRUE(Deliver(*MakeController(b_, a_, false), get_root, root));
    root.Remove("time");
    root.SetInt64("time", root.GetInt64("your_time") - slave_behind);
    BencodedDict reply;
    const bool passes = slave_behind == 600;
    EXPECT_EQ(Deliver(*master, root, reply), passes);
    EXPECT_EQ(master->time_difference(), slave_behind);
    if (passes) {
      EXPECT_TRUE(master->trees_equal());
    } else {
      EXPECT_EQ(reply.Size(), 0u);
      EXPECT_EQ(master->error_code(), VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF);
      EXPECT_FALSE(master->trees_equal());
    }
  }
}

TEST_F(MergeRootTest, AHashFromTheHistoryIsAnsweredWithWhatChangedSince) {
  struct Case {
    const char* name;
    std::function<void()> change;
    int files;  // 0: no shortcut, the slave answers "root"
  };
  const Case cases[] = {
      {"a new entry", [this] { AddEntry(b_, "c", b_.id, 10); }, 1},
      {"a newer version", [this] { b_.tree().FindNode("docs/a")->GetData()->StampOtime(20); }, 1},
      {"an entry of another owner", [this] { AddEntry(b_, "e", PeerOf(0xC3), 1); }, 1},
      {"two new entries",
       [this] {
         AddEntry(b_, "c", b_.id, 10);
         AddEntry(b_, "docs/z", a_.id, 9);
       },
       2},
      {"a removal only", [this] { b_.tree().DeleteNode(b_.tree().FindNode("b")); }, 0},
  };
  ScopedLogMask mask(64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a_ = MakeDevice(std::string("a-") + c.name, a_.id);
    b_ = MakeDevice(std::string("b-") + c.name, b_.id);
    AddCommonEntries();
    const ByteVector past = RecordState(b_);
    c.change();

    for (const bool force : {false, true}) {
      SCOPED_TRACE(force ? "full merge forced" : "shortcut allowed");
      CaptureLog log;
      BencodedDict get_root = GetRootFromA();
      get_root.Remove("hash");
      get_root.SetBytes("hash", past);
      get_root.Remove("force_full_merge");
      get_root.SetInt64("force_full_merge", force ? 1 : 0);
      std::unique_ptr<VavoFolderMergeController> slave = MakeController(b_, a_, false);
      BencodedDict reply;
      EXPECT_TRUE(Deliver(*slave, get_root, reply));
      if (c.files > 0 && !force) {
        EXPECT_EQ(reply.GetString("m"), "files");
        ASSERT_NE(reply.GetListConst("files"), nullptr);
        EXPECT_EQ(reply.GetListConst("files")->Size(), size_t(c.files));
        EXPECT_TRUE(log.Contains("remote hash found in hash history, sending " + std::to_string(c.files) +
                                 " new file(s) to remote"));
      } else {
        EXPECT_EQ(reply.GetString("m"), "root");
      }
      if (c.files == 0 && !force) {
        EXPECT_TRUE(
            log.Contains("remote hash found in hash history, but no files found, proceeding as usual"));
        // The history is cleared: the same hash finds nothing any more.
        EXPECT_EQ(b_.tree().GetTreeHistory().size(), 1u);
      }
    }
  }
}

TEST_F(MergeRootTest, TheMasterTakesTheShortcutTooUnlessTheSlaveForbidsIt) {
  AddCommonEntries();
  const ByteVector past = RecordState(a_);
  AddEntry(a_, "new", a_.id, 50);
  for (const bool slave_forces : {false, true}) {
    SCOPED_TRACE(slave_forces);
    std::unique_ptr<VavoFolderMergeController> master = MakeController(a_, b_, true);
    std::unique_ptr<VavoFolderMergeController> slave = MakeController(b_, a_, false);
    slave->SetForceFullMerge(slave_forces);
    BencodedDict get_root;
    master->GenerateInitialRequest(get_root);
    BencodedDict root;
    ASSERT_TRUE(Deliver(*slave, get_root, root));
    EXPECT_EQ(root.GetInt64("force_full_merge"), slave_forces ? 1 : 0);
    root.Remove("hash");
    root.SetBytes("hash", past);
    BencodedDict reply;
    EXPECT_TRUE(Deliver(*master, root, reply));
    EXPECT_EQ(reply.GetString("m"), slave_forces ? "get_nodes" : "files");
  }
}

TEST_F(MergeRootTest, EqualTreesEndAfterTheRootOrAfterTheAvailabilityExchange) {
  AddCommonEntries();
  const ByteVector a_availability = AvailabilityHash(a_);
  const ByteVector b_availability = AvailabilityHash(b_);
  struct Case {
    const char* name;
    bool stale;
    ByteVector master_holds;  // the slave's availability from an earlier merge
    ByteVector slave_holds;   // the master's
    Names names;
    bool bitlist_to_master;
  };
  const std::vector<Case> cases = {
      {"fresh availability", false, {}, {}, {"get_root", "root"}, false},
      {"stale, nothing held",
       true,
       {},
       {},
       {"get_root", "root", "get_have_pieces", "have_pieces", "have_pieces"},
       true},
      {"stale, the slave holds the master's",
       true,
       {},
       a_availability,
       {"get_root", "root", "get_have_pieces", "have_pieces"},
       true},
      {"stale, each holds the other's",
       true,
       b_availability,
       a_availability,
       {"get_root", "root", "get_have_pieces", "have_pieces"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<VavoFolderMergeController> master =
        MakeController(a_, b_, true, kNewPeer, nullptr, c.stale, c.master_holds);
    std::unique_ptr<VavoFolderMergeController> slave =
        MakeController(b_, a_, false, kNewPeer, nullptr, false, c.slave_holds);
    const MergeRun run = RunMerge(*master, *slave);
    EXPECT_EQ(run.names, c.names);
    EXPECT_EQ(run.failed, nullptr);
    EXPECT_TRUE(master->trees_equal());
    EXPECT_EQ(master->have_pieces_received(), c.stale);
    EXPECT_EQ(master->remote_bitlist(),
              c.bitlist_to_master ? b_.tree().GetAvailabilityInfo(kNewPeer).GetBits() : ByteVector());
    if (c.names.size() == 5) {
      EXPECT_EQ(slave->remote_bitlist(), a_.tree().GetAvailabilityInfo(kNewPeer).GetBits());
    }
    EXPECT_TRUE(master->TakeReceivedEntries().empty());
    EXPECT_EQ(master->received_count(), 0u);
  }
}

TEST_F(MergeRootTest, ATreeChangedDuringTheMergeCancelsTheAvailabilityExchange) {
  AddCommonEntries();
  ScopedLogMask mask(64);
  for (const bool master : {false, true}) {
    SCOPED_TRACE(master ? "have_pieces to the master" : "get_have_pieces to the slave");
    CaptureLog log;
    std::unique_ptr<VavoFolderMergeController> controller = MakeController(b_, a_, master);
    AddEntry(b_, master ? "late-m" : "late-s", b_.id, 70);
    BencodedDict message = Named(master ? "have_pieces" : "get_have_pieces");
    message.Remove("prev_hash");
    message.SetBytes("prev_hash", ByteVector(20, 0));
    message.Remove("hash");
    message.SetBytes("hash", ByteVector(20, 1));
    BencodedDict reply;
    EXPECT_FALSE(Deliver(*controller, message, reply));
    EXPECT_EQ(reply.Size(), 0u);
    EXPECT_EQ(controller->error_code(), VAVO_ERROR::SE_MC_HASH_CHANGED_DURING_MERGE);
    EXPECT_EQ(controller->error_message(), "Cancel request. Hash was changed during merge");
    EXPECT_TRUE(log.Contains(std::string("tree hash changed while merging, cancelling ") +
                             (master ? "have_pieces" : "get_have_pieces") + " request"));
    EXPECT_FALSE(controller->have_pieces_received());
  }
}

TEST_F(MergeRootTest, EmptyHashesGoOutZeroFilled) {
  // Nothing in either tree: the tree hash is empty.
  std::unique_ptr<VavoFolderMergeController> master = MakeController(a_, b_, true, kNewPeer, nullptr, true);
  master->SetForceFullMerge(true);
  BencodedDict get_root;
  master->GenerateInitialRequest(get_root);
  EXPECT_EQ(get_root.GetString("m"), "get_root");
  EXPECT_EQ(get_root.GetBytes("hash"), ByteVector(20, 0));
  EXPECT_EQ(get_root.GetInt64("time"), GetWallClockSeconds());
  EXPECT_EQ(get_root.GetInt64("force_full_merge"), 1);
  // A folder without an access list sends no access-list hash.
  EXPECT_EQ(get_root.Find("acl_hash"), nullptr);
  EXPECT_EQ(get_root.Size(), 4u);

  BencodedDict root;
  ASSERT_TRUE(Deliver(*MakeController(b_, a_, false), get_root, root));
  EXPECT_EQ(root.GetBytes("hash"), ByteVector(20, 0));
  EXPECT_EQ(root.GetInt64("force_full_merge"), 0);
  EXPECT_EQ(root.Size(), 5u);

  BencodedDict get_have_pieces;
  ASSERT_TRUE(Deliver(*master, root, get_have_pieces));
  EXPECT_TRUE(master->trees_equal());
  EXPECT_EQ(get_have_pieces.GetString("m"), "get_have_pieces");
  EXPECT_EQ(get_have_pieces.GetBytes("prev_hash"), ByteVector(20, 0));
}

TEST_F(MergeRootTest, DifferentTreesStartTheWalkAtTheRootInThePeersForm) {
  AddCommonEntries();
  AddEntry(a_, "only-a", a_.id, 5);
  for (const uint32_t version : {kNewPeer, kOldPeer}) {
    SCOPED_TRACE(testing::Message() << std::hex << version);
    std::unique_ptr<VavoFolderMergeController> master = MakeController(a_, b_, true, version, nullptr, true);
    BencodedDict get_root;
    master->GenerateInitialRequest(get_root);
    BencodedDict root;
    ASSERT_TRUE(Deliver(*MakeController(b_, a_, false, version), get_root, root));
    BencodedDict reply;
    ASSERT_TRUE(Deliver(*master, root, reply));
    EXPECT_FALSE(master->trees_equal());
    EXPECT_EQ(reply.GetString("m"), "get_nodes");
    const BencodedList* paths = reply.GetListConst("paths");
    ASSERT_NE(paths, nullptr);
    ASSERT_EQ(paths->Size(), 1u);
    if (version == kNewPeer) {
      const BencodedDict* item = paths->GetDictConst(0);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->GetString("path"), "/");
      EXPECT_EQ(item->Find("from"), nullptr);
    } else {
      EXPECT_EQ(paths->GetString(0), "/");
    }
  }
}

}  // namespace

}  // namespace zuza
