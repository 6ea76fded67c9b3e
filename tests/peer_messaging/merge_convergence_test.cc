// Two devices' folders brought to the same tree by a merge carried over a
// real tunnel pair: real files controllers in temporary folders, entries the
// two devices made and signed, and a stand-in for the merge's owner on each
// side that feeds every message to its merge controller, hands what it
// received to its files controller's remote-entry intake and sends the reply
// back over the connection. Everything runs on the core thread; the test
// thread only waits, bounded.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "entries/entry_signature.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "peer_messaging/merge_controller_fixture.h"
#include "peer_messaging/peer_message_fixture.h"
#include "peer_messaging/vavo_folder_merge_controller.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

constexpr uint32_t kMergePeerVersion = 0x02070000;

// One side of a merge as its owner sees it.
struct MergeOwnerSide {
  std::unique_ptr<VavoFolderMergeController> controller;
  std::vector<std::string> received_paths;
  bool finished = false;
};

class MergeConvergenceTest : public PeerMessageTestOn<FilesControllerDbTest> {
 protected:
  void SetUp() override {
    RefreshClockCache();
    PeerMessageTestOn<FilesControllerDbTest>::SetUp();
    folder_a_ = MakeFolder("a", id_a_);
    folder_b_ = MakeFolder("b", id_b_);
    now_ = CachedWallClockSeconds.load();
  }

  void TearDown() override {
    // The merge controllers go first, on the core thread, while their
    // folders live; the folders are then stopped by the base fixture.
    OnCore([&] {
      a_.callback.on_message = nullptr;
      b_.callback.on_message = nullptr;
      master_ = MergeOwnerSide();
      slave_ = MergeOwnerSide();
    });
    folder_a_ = MergeDevice();
    folder_b_ = MergeDevice();
    PeerMessageTestOn<FilesControllerDbTest>::TearDown();
  }

  // An initialised folder of the device; its key signs as the device.
  MergeDevice MakeFolder(const std::string& name, const PeerID& id) {
    MergeDevice device;
    device.files = NewController();
    device.settings = device.files->settings();
    device.id = id;
    InitNewFolder(*device.files, dir_.MakeDirs(name), KeyOf(id));
    WaitUntilControllerIdle(*device.files);
    return device;
  }

  std::shared_ptr<FolderKey> KeyOf(const PeerID& id) const {
    std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(secret_);
    key->SetPeerId(id);
    return key;
  }

  // An entry the owner made at `time`, signed by it, for the folder's tree
  // (parents first); AddPut puts them in.
  void Put(MergeDevice& device, const PeerID& owner, const std::string& path, int64_t time,
           EntryType type = EntryType::kFile) {
    const std::shared_ptr<FolderKey>& key = owner == id_a_ ? key_a_ : key_b_;
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*key, PathVector(path), device.files->GetRootPath(), type);
    entry.mtime = time;
    entry.SetTime(time);
    SignableFileEntry signable(entry, [] { return int64_t{1}; });
    ASSERT_TRUE(key->SignEntry(signable, false));
    (&device == &folder_a_ ? put_a_ : put_b_).push_back(std::move(entry));
  }

  void AddPut() {
    OnCore([&] {
      for (auto [folder, entries] : {std::pair{&folder_a_, &put_a_}, std::pair{&folder_b_, &put_b_}}) {
        for (const VavoFileEntry& entry : *entries)
          ASSERT_NE(folder->files->GetTree().AddEntry(entry), nullptr) << entry.GetPath();
        entries->clear();
      }
    });
  }

  void PutBoth(const PeerID& owner, const std::string& path, int64_t time, EntryType type = EntryType::kFile) {
    Put(folder_a_, owner, path, time, type);
    Put(folder_b_, owner, path, time, type);
  }

  ByteVector RootHash(MergeDevice& device) {
    ByteVector hash;
    OnCore([&] { hash = device.files->GetTree().GetTreeHash(); });
    return hash;
  }

  // The owner's part on one device: every message goes to the controller;
  // what it received goes to the folder's intake after each message; the
  // reply goes back also when the call failed; a failed call or an empty
  // reply ends the merge.
  void Own(MessageDevice& device, MergeDevice& folder, MergeOwnerSide& side) {
    device.callback.on_message = [this, &device, &folder, &side](PeerMessageConnection* connection,
                                                                  const BencodedDict& message) {
      if (side.finished || !side.controller) return;
      BencodedDict reply;
      const bool go_on = side.controller->ProcessRemoteMessage(message, reply, nullptr, connection);
      std::vector<VavoFileEntry> received = side.controller->TakeReceivedEntries();
      for (const VavoFileEntry& entry : received) side.received_paths.push_back(entry.GetPath());
      folder.files->OnRemoteFiles(std::move(received), device.peer, address_);
      if (reply.Find("m")) {
        sent_.push_back(reply.GetString("m"));
        connection->SendMessage(reply);
      }
      if (!go_on || !reply.Find("m")) {
        side.finished = true;
        ++finished_sides_;
      }
    };
  }

  // One merge: A opens a connection to B and, as master, asks for B's root.
  // Returns the names of the messages sent, in order; ends once a side
  // finished and both folders applied what they got.
  std::vector<std::string> Merge(bool availability_stale = false) {
    sent_.clear();
    finished_sides_ = 0;
    master_ = MergeOwnerSide();
    slave_ = MergeOwnerSide();
    std::shared_ptr<PeerMessageConnection> connection = OpenFromA();
    OnCore([&] {
      master_.controller = MakeMergeController(folder_a_, folder_b_, true, kMergePeerVersion, nullptr,
                                               availability_stale);
      slave_.controller = MakeMergeController(folder_b_, folder_a_, false, kMergePeerVersion);
      Own(a_, folder_a_, master_);
      Own(b_, folder_b_, slave_);
      BencodedDict request;
      master_.controller->GenerateInitialRequest(request);
      sent_.push_back(request.GetString("m"));
      connection->SendMessage(request);
    });
    EXPECT_TRUE(WaitOnCore([&] { return finished_sides_ > 0; })) << "the merge did not end";
    for (MergeDevice* folder : {&folder_a_, &folder_b_}) {
      WaitUntilOnCore([&] { return folder->files->GetRemoteBatches().empty() && folder->files->IsQueueIdle(); });
    }
    std::vector<std::string> names;
    OnCore([&] {
      a_.callback.on_message = nullptr;
      b_.callback.on_message = nullptr;
      names = sent_;
    });
    return names;
  }

  const std::string secret_ = VavoSecret::GenerateReadWrite().value();
  const std::shared_ptr<FolderKey> key_a_ = KeyOf(id_a_);
  const std::shared_ptr<FolderKey> key_b_ = KeyOf(id_b_);
  std::vector<VavoFileEntry> put_a_;
  std::vector<VavoFileEntry> put_b_;
  MergeDevice folder_a_;
  MergeDevice folder_b_;
  MergeOwnerSide master_;
  MergeOwnerSide slave_;
  std::vector<std::string> sent_;
  int finished_sides_ = 0;
  SockAddr address_ = SockAddr::Parse("127.0.0.1:4000");
  int64_t now_ = 0;
};

std::set<std::string> PathSetOf(const std::vector<std::string>& paths) { return {paths.begin(), paths.end()}; }

TEST_F(MergeConvergenceTest, FoldersOfTwoDevicesConvergeAndASecondMergeOnlyComparesRoots) {
  const PeerID& a = id_a_;
  const PeerID& b = id_b_;
  const int64_t t = now_ - 1000;

  std::set<std::string> to_b;
  Put(folder_a_, a, "a.txt", t);
  Put(folder_a_, a, "d1", t, EntryType::kFolder);
  to_b.insert("a.txt");
  to_b.insert("d1");
  for (const char* name : {"d1/f1", "d1/f2", "d1/f3"}) {
    Put(folder_a_, a, name, t);
    to_b.insert(name);
  }
  Put(folder_b_, b, "b.txt", t);
  Put(folder_a_, a, "x", t + 50);
  Put(folder_b_, a, "x", t);
  to_b.insert("x");
  Put(folder_a_, b, "y", t);
  Put(folder_b_, b, "y", t + 50);
  // A chain of 49 folders with a file at the bottom.
  std::string deep = "deep";
  for (int level = 1; level < 50; ++level) {
    Put(folder_a_, a, deep, t, EntryType::kFolder);
    to_b.insert(deep);
    deep += "/l" + std::to_string(level);
  }
  Put(folder_a_, a, deep, t);
  to_b.insert(deep);
  PutBoth(a, "big", t, EntryType::kFolder);
  // Three children newer on A.
  for (int child = 0; child < 25000; ++child) {
    const std::string path = "big/c" + std::to_string(child);
    const bool differs = child == 3 || child == 12345 || child == 24999;
    Put(folder_a_, a, path, differs ? t + 50 : t);
    Put(folder_b_, a, path, t);
    if (differs) to_b.insert(path);
  }
  AddPut();
  ASSERT_NE(RootHash(folder_a_), RootHash(folder_b_));

  // Connected only now: a tunnel that carries nothing for the network
  // timeout ends, and filling the folders, which a sanitizer build
  // stretches past it, sends nothing.
  Connect(kMergePeerVersion, kMergePeerVersion);
  Merge();
  EXPECT_EQ(PathSetOf(master_.received_paths), (std::set<std::string>{"b.txt", "y"}));
  EXPECT_EQ(master_.received_paths.size(), 2u);
  EXPECT_EQ(PathSetOf(slave_.received_paths), to_b);
  EXPECT_EQ(slave_.received_paths.size(), to_b.size());
  // Applied through the intake's entry jobs.
  OnCore([&] {
    EXPECT_NE(folder_a_.files->FindEntry("b.txt"), nullptr);
    const VavoFileEntry* y = folder_a_.files->FindEntry("y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->time, t + 50);
    for (const std::string& path : to_b) EXPECT_NE(folder_b_.files->FindEntry(path), nullptr) << path;
    const VavoFileEntry* x = folder_b_.files->FindEntry("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->time, t + 50);
  });
  EXPECT_EQ(RootHash(folder_a_), RootHash(folder_b_));

  // Equal trees: only the roots are compared, and the piece availability
  // is asked for when the master's is stale; the slave knew no earlier
  // availability of the master, so the master sends its own back.
  const struct {
    bool availability_stale;
    std::vector<std::string> sent;
  } kAgain[] = {
      {false, {"get_root", "root"}},
      {true, {"get_root", "root", "get_have_pieces", "have_pieces", "have_pieces"}},
  };
  for (const auto& again : kAgain) {
    SCOPED_TRACE(again.availability_stale);
    EXPECT_EQ(Merge(again.availability_stale), again.sent);
    EXPECT_TRUE(master_.received_paths.empty());
    EXPECT_TRUE(slave_.received_paths.empty());
  }
  EXPECT_EQ(RootHash(folder_a_), RootHash(folder_b_));
}

}  // namespace

}  // namespace zuza
