// State notification and state sync between two folder transfers over a
// real tunnel pair: what a notification carries and what it schedules, the
// admission of a sync ("id" versions, the device an accepted stream speaks
// for, busy records, the concurrent-merge limit, a stopped folder), peer
// bytes that make no sense, the report of a bad signature, and two folders
// brought to the same tree.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "entries/entry_signature.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/acl_entry.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_acl.h"
#include "identity/folder_key.h"
#include "peer_messaging/concurrent_merge_controller.h"
#include "peer_messaging/peer_message_connection.h"
#include "peer_messaging/vavo_folder_merge_controller.h"
#include "peers/vavo_peer.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "support/fixed_bytes.h"
#include "support/scoped_log_mask.h"
#include "transfer/folder_state.h"
#include "transfer/state_sync_fixture.h"

namespace zuza {
namespace {

// A message as the recording callback kept it.
BencodedDict DecodeRecorded(const std::string& bytes) {
  BencEntity value;
  const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_TRUE(ParseBencoded(begin, &value, begin + bytes.size()) && value.IsDict()) << bytes;
  BencodedDict* dict = value.AsDict();
  return dict ? *dict : BencodedDict();
}

std::set<std::string> KeysOf(const BencodedDict& message) {
  std::set<std::string> keys;
  for (const auto& item : message) keys.insert(std::string(item.first));
  return keys;
}

ByteVector Flipped(ByteVector hash) {
  if (hash.empty()) hash.resize(20, 0);
  hash[0] ^= 0xFF;
  return hash;
}

TEST_F(StateSyncTest, NotificationCarriesTheHashesAndASecondOneWaitsForTheFirst) {
  record_incoming_ = true;
  ByteVector root;
  OnCore([&] {
    root = side_b_.transfer->CurrentRootHash();
    EXPECT_TRUE(side_b_.transfer->SendStateNotifyToPeer(side_b_.record));
    // The first is still open: the task must come back a second later.
    EXPECT_FALSE(side_b_.transfer->SendStateNotifyToPeer(side_b_.record));
  });
  EXPECT_EQ(LinesWith("SendStateNotifyToPeer - already pending request"), 1u);
  ASSERT_TRUE(WaitOnCore([&] { return !a_.callback.messages.empty(); }));
  BencodedDict message;
  OnCore([&] { message = DecodeRecorded(a_.callback.messages.front()); });
  EXPECT_EQ(KeysOf(message), (std::set<std::string>{"have_pieces_hash", "m", "tree_hash"}));
  EXPECT_EQ(message.GetString("m"), "state_notify");
  EXPECT_EQ(message.GetBytes("tree_hash"), root);
  EXPECT_EQ(message.GetBytes("have_pieces_hash").size(), root.size());
  // The notify connection carries one message and is gone with it.
  ASSERT_TRUE(WaitOnCore([&] { return side_b_.record->GetOtherMessageConnection() == nullptr; }));

  // A folder with an access list tells its hash too.
  auto acl = std::make_shared<FolderACL>(TestRootCertificate());
  acl->AddEntry(std::make_shared<AccessACLEntry>(TestIdentity(0), TestSigner(TestRootCertificate()), 1700000000));
  OnCore([&] {
    side_b_.transfer->AdoptACL(acl);
    EXPECT_TRUE(side_b_.transfer->SendStateNotifyToPeer(side_b_.record));
  });
  // Each connection's end arrives as the empty dictionary "de".
  const auto notifications = [&] {
    std::vector<std::string> found;
    for (const std::string& bytes : a_.callback.messages) {
      if (bytes != "de") found.push_back(bytes);
    }
    return found;
  };
  ASSERT_TRUE(WaitOnCore([&] { return notifications().size() == 2; }));
  BencodedDict with_acl;
  OnCore([&] { with_acl = DecodeRecorded(notifications().back()); });
  EXPECT_EQ(KeysOf(with_acl), (std::set<std::string>{"acl_hash", "have_pieces_hash", "m", "tree_hash"}));
  EXPECT_EQ(with_acl.GetBytes("acl_hash"), acl->GetHash());
  EXPECT_FALSE(acl->GetHash().empty());
}

TEST_F(StateSyncTest, ANotificationSchedulesTheStateTaskOnlyWhenAHashDiffers) {
  ByteVector root;
  const ByteVector stored(20, uint8_t{0x5A});
  OnCore([&] {
    root = side_a_.transfer->CurrentRootHash();
    side_a_.record->SetAvailabilityHash(stored);
  });
  struct Case {
    const char* name;
    std::optional<ByteVector> tree;
    std::optional<ByteVector> pieces;
    ByteVector record_pieces;
    bool scheduled;
  };
  const std::vector<Case> cases = {
      {"both match", root, stored, stored, false},
      {"zeros match an empty stored hash", root, ByteVector(20, uint8_t{0}), ByteVector(), false},
      {"an empty hash matches zeros stored", root, ByteVector(), ByteVector(20, uint8_t{0}), false},
      {"the tree differs", Flipped(root), stored, stored, true},
      {"the pieces differ", root, Flipped(stored), stored, true},
      {"nothing sent against a stored hash", std::nullopt, std::nullopt, stored, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetStateTask(side_a_);
    OnCore([&] {
      side_a_.record->SetAvailabilityHash(c.record_pieces);
      BencodedDict message;
      message.SetTextCStr("m", "state_notify");
      if (c.tree) message.SetString("tree_hash", c.tree->data(), static_cast<ptrdiff_t>(c.tree->size()));
      if (c.pieces) message.SetString("have_pieces_hash", c.pieces->data(), static_cast<ptrdiff_t>(c.pieces->size()));
      auto connection = std::make_shared<PeerMessageConnection>(side_a_.record, side_a_.transfer.get(), "incoming merge");
      side_a_.transfer->OnPeerMessage(connection.get(), message);
      EXPECT_EQ(connection->callback(), nullptr) << "a notification closes its connection";
    });
    SyncWithMessageThread();
    if (c.scheduled)
      EXPECT_TRUE(ScheduledWith(side_a_, "OnReceivedStateNotify"));
    else
      EXPECT_TRUE(NeverScheduled(side_a_));
  }
}

TEST_F(StateSyncTest, AnIdIsAcceptedFromVersion1_0_90AndOnlyForTheDeviceWhoseTunnelCarriedIt) {
  const PeerID third = PeerID::FromString("3000000000000000000000000000000000000003");
  OnCore([&] {
    auto record = std::make_shared<VavoPeer>(side_b_.transfer->GetSettings(), third, 1,
                                             side_b_.transfer.get(), SettingsView(g_main_settings));
    side_b_.transfer->AddPeer(record);
  });
  struct Case {
    const char* name;
    BencodedDict id;
    const char* expected_line;
    bool accepted;
  };
  BencodedDict short_peer;
  short_peer.SetTextCStr("m", "id");
  short_peer.SetString("peer", id_a_.bytes().data(), 19);
  short_peer.SetStringObj("name", "device a");
  short_peer.SetTextCStr("v", "3.1.2");
  const std::vector<Case> cases = {
      {"1.0.89", IdMessage(id_a_, "1.0.89"), "Got sync request from unsupported peer version, cancelling", false},
      {"no version", IdMessage(id_a_, ""), "Got sync request from unsupported peer version, cancelling", false},
      {"unreadable version", IdMessage(id_a_, "one.two"), "Got sync request from unsupported peer version, cancelling",
       false},
      {"19-byte peer", short_peer, "State sync finished", false},
      {"another device", IdMessage(third, "3.1.2"), "naming another device", false},
      {"no name", IdMessage(id_a_, "3.1.2", false), "Got id message without name", false},
      {"1.0.90", IdMessage(id_a_, "1.0.90"), "Got state sync request", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnCore([&] {
      log_.Clear();
      a_.callback.messages.clear();
    });
    std::shared_ptr<PeerMessageConnection> connection = OpenRawFromA();
    OnCore([&] { connection->SendMessage(c.id); });
    ASSERT_TRUE(WaitForLine(c.expected_line));
    if (c.accepted) {
      // The answer is the accepting device's own id.
      ASSERT_TRUE(WaitOnCore([&] { return !a_.callback.messages.empty(); }));
      OnCore([&] {
        const BencodedDict answer = DecodeRecorded(a_.callback.messages.front());
        EXPECT_EQ(answer.GetString("m"), "id");
        EXPECT_EQ(answer.GetBytes("peer"), id_b_.ToByteVector());
        EXPECT_EQ(answer.GetString("name"), "desk");
        EXPECT_EQ(answer.GetString("v"), "3.1.2");
        EXPECT_NE(side_b_.record->GetMessageConnection(), nullptr);
        EXPECT_EQ(side_b_.record->GetName(), "device a");
        // The event history names the device from now on.
        ASSERT_EQ(host_.peer_events.names.size(), 1u);
        EXPECT_EQ(host_.peer_events.names[0].first, id_a_);
        EXPECT_EQ(host_.peer_events.names[0].second, "device a");
      });
    } else {
      // The exchange ended: the opener sees its stream end.
      ASSERT_TRUE(WaitOnCore([&] { return !a_.callback.messages.empty() && a_.callback.messages.back() == "de"; }));
      OnCore([&] {
        EXPECT_EQ(a_.callback.messages.back(), "de");
        EXPECT_EQ(side_b_.record->GetMessageConnection(), nullptr);
        EXPECT_EQ(side_b_.transfer->FindPeer(third)->GetMessageConnection(), nullptr);
      });
    }
  }
}

TEST_F(StateSyncTest, MessagesThatMakeNoSenseEndTheExchangeOnly) {
  struct Case {
    const char* name;
    BencodedDict message;
  };
  BencodedDict no_name;
  no_name.SetInt("x", 1);
  BencodedDict numeric_name;
  numeric_name.SetInt("m", 7);
  BencodedDict bad_nodes;
  bad_nodes.SetTextCStr("m", "nodes");
  bad_nodes.SetInt("nodes", 5);
  BencodedDict bad_root;
  bad_root.SetTextCStr("m", "root");
  bad_root.SetInt("extra", 3);
  const std::vector<Case> cases = {
      {"no m", no_name},
      {"m not a string", numeric_name},
      {"nodes sent to the answering side", bad_nodes},
      {"a root sent to the wrong side", bad_root},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnCore([&] {
      log_.Clear();
      a_.callback.messages.clear();
    });
    std::shared_ptr<PeerMessageConnection> connection = OpenRawFromA();
    OnCore([&] { connection->SendMessage(c.message); });
    ASSERT_TRUE(WaitOnCore([&] {
      return !a_.callback.messages.empty() && a_.callback.messages.back() == "de";
    }));
    OnCore([&] {
      EXPECT_EQ(side_b_.transfer->GetConcurrentMerges().active_count(), 0u);
      EXPECT_EQ(side_b_.record->GetMessageConnection(), nullptr);
    });
  }
}

TEST_F(StateSyncTest, BusyRecordsAndTheConcurrentMergeLimitHoldASyncBack) {
  std::vector<std::shared_ptr<PeerMessageConnection>> running;
  OnCore([&] {
    SyncingTransfer& a = *side_a_.transfer;
    a.GetSettings()->SetByIndex<int32_t>(kMergeMaxConcurrent, 5);
    auto pending = std::make_shared<PeerMessageConnection>(side_a_.record, &a_.callback, "outgoing merge");
    side_a_.record->SetMessageConnection(pending);
    EXPECT_FALSE(a.VavoStateWithPeer(side_a_.record));
    EXPECT_EQ(LinesWith("VavoStateWithPeer - already pending request"), 1u);
    side_a_.record->SetMessageConnection(nullptr);
    for (int i = 0; i < 5; ++i) {
      running.push_back(std::make_shared<PeerMessageConnection>(side_a_.record, &a_.callback, "outgoing merge"));
      a.GetConcurrentMerges().AddActiveRequest(running.back());
    }
    EXPECT_FALSE(a.VavoStateWithPeer(side_a_.record));
    EXPECT_EQ(LinesWith("VavoStateWithPeer - waiting concurrent merge"), 1u);
    EXPECT_EQ(side_a_.record->GetMessageConnection(), nullptr);
    a.GetConcurrentMerges().Clear();
    running.clear();

    // The accepting side queues the sixth merge and starts it once a place
    // is free.
    side_b_.transfer->GetSettings()->SetByIndex<int32_t>(kMergeMaxConcurrent, 5);
    for (int i = 0; i < 5; ++i) {
      running.push_back(std::make_shared<PeerMessageConnection>(side_b_.record, &b_.callback, "incoming merge"));
      side_b_.transfer->GetConcurrentMerges().AddActiveRequest(running.back());
    }
  });
  std::shared_ptr<PeerMessageConnection> connection = OpenRawFromA();
  OnCore([&] {
    connection->SendMessage(IdMessage(id_a_, "3.1.2"));
    BencodedDict get_root;
    get_root.SetTextCStr("m", "get_root");
    connection->SendMessage(get_root);
  });
  ASSERT_TRUE(WaitForLine("ConecurrentMergeController can't start merge - adding merge request"));
  OnCore([&] {
    EXPECT_EQ(side_b_.transfer->GetConcurrentMerges().queued_count(), 1u);
    running.front()->Close();
    side_b_.transfer->GetConcurrentMerges().OnMergeFinished(running.front().get());
  });
  ASSERT_TRUE(WaitForLine("ConecurrentMergeController has started merge request"));
  OnCore([&] {
    side_b_.transfer->GetConcurrentMerges().Clear();
    running.clear();
  });
}

TEST_F(StateSyncTest, AMergeMessageWhileTheFolderIsStoppedEndsTheExchange) {
  OnCore([&] { side_b_.transfer->GetFolderState()->SetStopped(); });
  std::shared_ptr<PeerMessageConnection> connection = OpenRawFromA();
  OnCore([&] {
    connection->SendMessage(IdMessage(id_a_, "3.1.2"));
    BencodedDict get_root;
    get_root.SetTextCStr("m", "get_root");
    connection->SendMessage(get_root);
  });
  ASSERT_TRUE(WaitForLine("State sync finished"));
  ASSERT_TRUE(WaitOnCore([&] { return !a_.callback.messages.empty() && a_.callback.messages.back() == "de"; }));
  OnCore([&] {
    EXPECT_EQ(LinesWith("ConecurrentMergeController has started merge request"), 0u);
    EXPECT_EQ(side_b_.transfer->GetConcurrentMerges().active_count(), 0u);
    EXPECT_EQ(side_b_.record->GetMessageConnection(), nullptr);
  });
}

TEST_F(StateSyncTest, ABadSignatureReportReSignsOnlyWhatThisDeviceOwns) {
  const PeerID stranger = PeerID::FromString("4000000000000000000000000000000000000004");
  struct Case {
    const char* path;
    bool owned;
  };
  for (const Case c : {Case{"mine.txt", true}, Case{"theirs.txt", false}}) {
    SCOPED_TRACE(c.path);
    int64_t otime_before = 0;
    VavoFileEntry reported;
    OnCore([&] {
      log_.Clear();
      VavoFileEntry* entry = AddFile(*side_b_.files, c.path);
      ASSERT_NE(entry, nullptr);
      entry->SetFlag(VavoFileEntry::kExistsOnDisk, true);
      if (!c.owned) entry->owner = stranger;
      SignableFileEntry signable(*entry, [] { return int64_t{1}; });
      ASSERT_TRUE(side_b_.files->GetFolderKey()->SignEntry(signable, false));
      std::array<uint8_t, VavoFileEntry::kSignatureSize> sig = CopyOfBytes(entry->GetSig());
      sig[0] ^= 0xFF;
      entry->SetSig(sig);
      otime_before = entry->otime;
      reported = *entry;
      side_a_.transfer->OnBadFileSignature(side_a_.record, reported);
    });
    ASSERT_TRUE(WaitForLine(std::string("got bad signature for file")));
    EXPECT_EQ(LinesWith("sending bad signature for file"), 1u);
    if (c.owned) {
      ASSERT_TRUE(WaitOnCore([&] {
        VavoFileEntry* entry = side_b_.files->FindEntry(c.path);
        return entry && side_b_.files->GetFolderKey()->VerifyEntrySignature(SignedFileEntry(*entry));
      }));
      OnCore([&] { EXPECT_GT(side_b_.files->FindEntry(c.path)->otime, otime_before); });
    } else {
      ASSERT_TRUE(WaitForLine(" - ignore, I'm not an owner"));
      OnCore([&] {
        const std::string expected = "[0001] got bad signature for file";
        EXPECT_EQ(LinesWith(expected), 2u) << "the report and the refusal";
        VavoFileEntry* entry = side_b_.files->FindEntry(c.path);
        EXPECT_FALSE(side_b_.files->GetFolderKey()->VerifyEntrySignature(SignedFileEntry(*entry)));
      });
    }
  }
}

TEST_F(StateSyncTest, TwoFoldersSyncStateAndAgreeOnTheirTrees) {
  const std::string path = side_a_.files->GetRootPath() + "/hello.txt";
  std::ofstream(path) << "hello from a";
  IndexItem(*side_a_.files, path, EntryType::kFile);
  OnCore([&] {
    side_a_.state_task->reasons.clear();
    EXPECT_TRUE(side_a_.transfer->VavoStateWithPeer(side_a_.record));
    EXPECT_NE(side_a_.record->GetMessageConnection(), nullptr);
  });
  ASSERT_TRUE(WaitForLine("State sync finished", 2));
  WaitUntilOnCore([&] {
    return side_b_.files->GetRemoteBatches().empty() && side_b_.files->IsQueueIdle() &&
           side_b_.files->FindEntry("hello.txt") != nullptr;
  });
  OnCore([&] {
    const VavoFileEntry* mine = side_a_.files->FindEntry("hello.txt");
    const VavoFileEntry* theirs = side_b_.files->FindEntry("hello.txt");
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_FALSE(mine->file_hash.IsEmpty());
    EXPECT_EQ(theirs->file_hash.ToBytes(), mine->file_hash.ToBytes());
    EXPECT_EQ(side_a_.record->GetMessageConnection(), nullptr);
    EXPECT_EQ(side_b_.record->GetMessageConnection(), nullptr);
    EXPECT_NE(side_a_.record->GetLastSyncTime(), 0);
    EXPECT_TRUE(side_a_.transfer->GetConcurrentMerges().IsIdle());
    EXPECT_TRUE(side_b_.transfer->GetConcurrentMerges().IsIdle());
  });
  // A second sync finds the trees equal: it is complete, so the syncing
  // side does not come back for another.
  ResetStateTask(side_a_);
  OnCore([&] {
    log_.Clear();
    EXPECT_TRUE(side_a_.transfer->VavoStateWithPeer(side_a_.record));
  });
  ASSERT_TRUE(WaitForLine("State sync finished", 2));
  OnCore([&] {
    EXPECT_EQ(side_a_.transfer->CurrentRootHash(), side_b_.transfer->CurrentRootHash());
  });
  EXPECT_FALSE(ScheduledWith(side_a_, "FinishStateVavo - sync not completed"));
}

// A merge starts with "force_full_merge" set exactly when the last merge
// that received entries from the peer left the root as it is now.
TEST_F(StateSyncTest, AMergeForbidsTheShortcutWhileTheRootIsTheOneAfterEntriesLastCame) {
  const std::string path = side_a_.files->GetRootPath() + "/hello.txt";
  std::ofstream(path) << "hello from a";
  IndexItem(*side_a_.files, path, EntryType::kFile);
  struct Case {
    const char* name;
    bool set;
    bool current;
    int64_t expected;
  };
  for (const Case c : {Case{"never received", false, false, 0}, Case{"root unchanged since", true, true, 1},
                       Case{"root changed since", true, false, 0}}) {
    SCOPED_TRACE(c.name);
    OnCore([&] {
      const ByteVector root = side_a_.files->GetTree().GetTreeHash();
      ASSERT_FALSE(root.empty());
      side_a_.record->SetEntriesMergedRootHash(c.set ? (c.current ? root : Flipped(root)) : ByteVector());
      PeerMessageConnection connection(side_a_.record, side_a_.transfer.get(), "outgoing merge");
      for (const bool initiator : {true, false}) {
        std::unique_ptr<VavoFolderMergeController> merge =
            side_a_.transfer->CreateMergeController(connection, initiator);
        if (!initiator) continue;
        BencodedDict request;
        merge->GenerateInitialRequest(request);
        EXPECT_EQ(request.GetInt64("force_full_merge", -1), c.expected);
      }
    });
  }
}

// B holds an entry that A refuses each time it comes (a bad signature from
// a device neither owns, so B keeps it as it is). Once the trees were equal,
// B's history holds A's root; after B gains the entry, A's next merge gets
// it through B's shortcut and keeps its root. The merge after that must
// walk the trees: a shortcut would offer the same refused entry forever.
TEST_F(StateSyncTest, TheMergeAfterOneThatLeftTheRootAsItWasTakesNoShortcut) {
  // The merge controllers' lines too.
  const ScopedLogMask merge_lines(0x8000 | 64);
  const std::string path = side_a_.files->GetRootPath() + "/hello.txt";
  std::ofstream(path) << "hello from a";
  IndexItem(*side_a_.files, path, EntryType::kFile);
  const auto sync = [&] {
    WaitUntilOnCore([&] { return side_a_.files->GetRemoteBatches().empty() && side_a_.files->IsQueueIdle(); });
    OnCore([&] {
      log_.Clear();
      EXPECT_TRUE(side_a_.transfer->VavoStateWithPeer(side_a_.record));
    });
    ASSERT_TRUE(WaitForLine("State sync finished", 2));
    EXPECT_TRUE(WaitOnCore([&] { return side_a_.record->GetMessageConnection() == nullptr; }));
  };
  // The first brings hello.txt to B; in the second B finds the trees equal
  // and keeps that root in its history.
  sync();
  WaitUntilOnCore([&] {
    return side_b_.files->GetRemoteBatches().empty() && side_b_.files->IsQueueIdle() &&
           side_b_.files->FindEntry("hello.txt") != nullptr;
  });
  sync();
  ByteVector root;
  OnCore([&] {
    root = side_a_.files->GetTree().GetTreeHash();
    EXPECT_EQ(side_b_.files->GetTree().GetTreeHash(), root);
    VavoFileEntry* entry = AddFile(*side_b_.files, "theirs.txt");
    ASSERT_NE(entry, nullptr);
    entry->SetFlag(VavoFileEntry::kExistsOnDisk, true);
    entry->owner = PeerID::FromString("4000000000000000000000000000000000000004");
    SignableFileEntry signable(*entry, [] { return int64_t{1}; });
    ASSERT_TRUE(side_b_.files->GetFolderKey()->SignEntry(signable, false));
    std::array<uint8_t, VavoFileEntry::kSignatureSize> sig = CopyOfBytes(entry->GetSig());
    sig[0] ^= 0xFF;
    entry->SetSig(sig);
    EXPECT_NE(side_b_.files->GetTree().GetTreeHash(), root);
  });

  sync();
  EXPECT_EQ(LinesWith("full_merge: 0"), 1u) << "get_root";
  EXPECT_EQ(LinesWith("remote hash found in hash history, sending 1 new file(s) to remote"), 1u);
  ASSERT_TRUE(WaitForLine("failed to verify signature of remote file"));
  OnCore([&] {
    EXPECT_EQ(side_a_.files->FindEntry("theirs.txt"), nullptr);
    EXPECT_EQ(side_a_.files->GetTree().GetTreeHash(), root);
    EXPECT_EQ(side_a_.record->GetEntriesMergedRootHash(), root);
  });

  sync();
  EXPECT_EQ(LinesWith("processing get_root message"), 1u);
  EXPECT_EQ(LinesWith("full_merge: 1"), 1u) << "get_root";
  EXPECT_EQ(LinesWith("remote hash found in hash history"), 0u);
  EXPECT_GE(LinesWith("requesting nodes for root"), 1u);
  ASSERT_TRUE(WaitForLine("failed to verify signature of remote file"));
  WaitUntilOnCore([&] { return side_a_.files->GetRemoteBatches().empty() && side_a_.files->IsQueueIdle(); });
}

// A peer that finds the asker already holds its availability answers
// "have_pieces" without a bitlist: nothing is read, and the record keeps
// the hash it holds.
TEST_F(StateSyncTest, AnAvailabilityAlreadyHeldIsNotReadFromAnAbsentBitlist) {
  const std::string path = side_a_.files->GetRootPath() + "/hello.txt";
  std::ofstream(path) << "hello from a";
  IndexItem(*side_a_.files, path, EntryType::kFile);
  OnCore([&] { EXPECT_TRUE(side_a_.transfer->VavoStateWithPeer(side_a_.record)); });
  ASSERT_TRUE(WaitForLine("State sync finished", 2));
  WaitUntilOnCore([&] {
    return side_b_.files->GetRemoteBatches().empty() && side_b_.files->IsQueueIdle() &&
           side_b_.files->FindEntry("hello.txt") != nullptr;
  });
  // The first round brings each side's availability to the other; in the
  // second each sees the other holds its own and sends none.
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "availability held" : "availability new");
    OnCore([&] {
      log_.Clear();
      side_a_.record->SetLastAvailabilityTime(0);
      EXPECT_TRUE(side_a_.transfer->VavoStateWithPeer(side_a_.record));
    });
    ASSERT_TRUE(WaitForLine("State sync finished", 2));
    EXPECT_TRUE(WaitOnCore([&] { return side_a_.record->GetMessageConnection() == nullptr; }));
    EXPECT_EQ(LinesWith("Invalid have_pieces info"), 0u);
    // Both sides parse a bitlist that came; none came in the second round.
    EXPECT_EQ(LinesWith("Parsing availability info"), held ? 0u : 2u);
    OnCore([&] {
      EXPECT_EQ(side_a_.record->GetAvailabilityHash(), side_b_.files->GetTree().GetPeerAvailability(kSyncVersion));
    });
  }
}

}  // namespace
}  // namespace zuza
