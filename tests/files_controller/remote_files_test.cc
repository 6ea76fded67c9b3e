// Batches of entries another device made (same secret, other peer id) handed
// to a real folder on the real core thread: their signatures checked on the
// worker pool, the batches applied strictly in arrival order through the
// file-entry jobs, entries with bad signatures refused alone, the
// back-pressure of live file-entry jobs, and a peer's report of a bad
// signature on our entries.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <array>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/sockaddr.h"
#include "entries/entry_signature.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/create_file_entry_job.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/fixed_bytes.h"

namespace zuza {

namespace {

// This device's key for the folder, whose signature check can be held: once
// armed, the next check waits at a gate until the test releases it. All
// else is the wrapped key's.
class HoldingFolderKey final : public FolderKey {
 public:
  explicit HoldingFolderKey(std::shared_ptr<FolderKey> inner) : inner_(std::move(inner)) {
    SetPeerId(inner_->GetPeerId());
  }

  void HoldNextCheck() { armed_ = true; }
  // Whether a held check has begun (bounded wait).
  bool WaitUntilHeld() const { return held_future_.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }
  void Release() { gate_.Open(); }

  bool VerifyEntrySignature(const SignedEntry& entry) const override {
    if (armed_.exchange(false)) {
      held_.set_value();
      gate_.Wait();
    }
    return inner_->VerifyEntrySignature(entry);
  }
  bool IsValid() const override { return inner_->IsValid(); }
  bool IsManaged() const override { return inner_->IsManaged(); }
  const ByteVector& GetKeyId() const override { return inner_->GetKeyId(); }
  bool CanWrite() const override { return inner_->CanWrite(); }
  bool SignEntry(SignableEntry& entry, bool refresh) override { return inner_->SignEntry(entry, refresh); }
  bool HasEncryptionKey() const override { return inner_->HasEncryptionKey(); }
  bool IsEncrypted() const override { return inner_->IsEncrypted(); }
  std::shared_ptr<VavoSecret> GetSecret() const override { return inner_->GetSecret(); }
  bool Save(BencodedDict& dict, bool shared) const override { return inner_->Save(dict, shared); }
  bool IsEncryptedReplica() const override { return inner_->IsEncryptedReplica(); }
  const HashProvider& GetHashProvider() const override { return inner_->GetHashProvider(); }
  std::shared_ptr<FolderKey> Clone() const override { return inner_->Clone(); }

 private:
  const std::shared_ptr<FolderKey> inner_;
  mutable std::atomic<bool> armed_{false};
  mutable std::promise<void> held_;
  std::shared_future<void> held_future_ = held_.get_future().share();
  Gate gate_;
};

class RemoteFilesTest : public FilesControllerDbTest {
 protected:
  static int64_t Later() { return CachedWallClockSeconds.load() + 10; }

  static bool IsDirectory(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  void SetUp() override {
    RefreshClockCache();
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("folder");
    address_.SetIPv4(0x7F000001, 4000);
  }

  void TearDown() override {
    // A test that failed while a check was held must not leave a worker
    // waiting.
    if (holding_key_) holding_key_->Release();
    FilesControllerDbTest::TearDown();
  }

  // The folder's read/write key as the device of that peer id holds it.
  std::shared_ptr<FolderKey> KeyOf(const PeerID& peer_id) const {
    std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(secret_);
    key->SetPeerId(peer_id);
    return key;
  }

  // A folder of this device reporting to the recording listener.
  std::shared_ptr<VavoFilesController> NewFolder(std::shared_ptr<FolderKey> key = nullptr) {
    auto controller = NewController();
    InitNewFolder(*controller, root_, key ? std::move(key) : KeyOf(PeerID()));
    WaitUntilControllerIdle(*controller);
    OnCore([&] { controller->SetListener(&listener_); });
    return controller;
  }

  // A folder whose key holds its next signature check when asked.
  std::shared_ptr<VavoFilesController> NewHoldingFolder() {
    holding_key_ = std::make_shared<HoldingFolderKey>(KeyOf(PeerID()));
    return NewFolder(holding_key_);
  }

  // A folder version the other device made and signed.
  VavoFileEntry Version(const std::string& path) {
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*other_, PathVector(path), root_, EntryType::kFolder);
    entry.mtime = Later();
    entry.SetTime(Later());
    SignableFileEntry signable(entry, [] { return int64_t{1}; });
    EXPECT_TRUE(other_->SignEntry(signable, false));
    return entry;
  }

  std::vector<VavoFileEntry> Versions(const std::vector<std::string>& paths) {
    std::vector<VavoFileEntry> entries;
    for (const std::string& path : paths) entries.push_back(Version(path));
    return entries;
  }

  void Send(VavoFilesController& controller, std::vector<VavoFileEntry> entries) {
    OnCore([&] { controller.OnRemoteFiles(std::move(entries), peer_, address_); });
  }

  // Until every batch is applied or dropped and every job has ended.
  void WaitUntilDrained(VavoFilesController& controller) {
    WaitUntilOnCore([&] { return controller.GetRemoteBatches().empty() && controller.IsQueueIdle(); });
  }

  // The listener's reports of one operation, in order, as "<name> <args>".
  std::vector<std::string> Reports(const std::string& operation) {
    std::vector<std::string> found;
    OnCore([&] {
      for (const std::string& call : listener_.calls)
        if (call == operation || call.starts_with(operation + " ")) found.push_back(call);
    });
    return found;
  }

  std::string Abs(const std::string& relative) const { return root_ + "/" + relative; }

  const std::string secret_ = VavoSecret::GenerateReadWrite().value();
  const std::shared_ptr<FolderKey> other_ = KeyOf(PeerOf(7));
  const std::shared_ptr<VavoPeer> peer_ =
      std::make_shared<VavoPeer>(nullptr, PeerOf(7), 0, nullptr, SettingsView(g_main_settings));
  SockAddr address_;
  RecordingFilesControllerListener listener_;
  std::shared_ptr<HoldingFolderKey> holding_key_;
  std::string root_;
};

TEST_F(RemoteFilesTest, BatchesApplyInArrivalOrderWhenTheLaterCheckEndsFirst) {
  auto controller = NewHoldingFolder();
  CaptureLog log;
  holding_key_->HoldNextCheck();
  Send(*controller, Versions({"first-a", "first-b"}));
  ASSERT_TRUE(holding_key_->WaitUntilHeld());
  Send(*controller, Versions({"second-a", "second-b"}));
  EXPECT_TRUE(log.Contains("got 2 files from remote (127.0.0.1:4000)"));

  // The second batch is checked while the first one's check waits: it stays
  // behind it, unapplied.
  WaitUntilOnCore([&] {
    const auto& batches = controller->GetRemoteBatches();
    return batches.size() == 2 && batches.back()->done;
  });
  SyncWithMessageThread();
  OnCore([&] {
    EXPECT_FALSE(controller->GetRemoteBatches().front()->done);
    EXPECT_EQ(controller->FindEntry("second-a"), nullptr);
    EXPECT_TRUE(controller->IsRemoteIndexing());
    EXPECT_TRUE(controller->IsQueueIdle());
  });
  EXPECT_TRUE(Reports("OnRemoteFileAdded").empty());

  holding_key_->Release();
  WaitUntilDrained(*controller);
  EXPECT_EQ(Reports("OnRemoteFileAdded"),
            (std::vector<std::string>{"OnRemoteFileAdded first-a", "OnRemoteFileAdded first-b",
                                      "OnRemoteFileAdded second-a", "OnRemoteFileAdded second-b"}));
  for (const char* path : {"first-a", "first-b", "second-a", "second-b"}) EXPECT_TRUE(IsDirectory(Abs(path)));
  EXPECT_FALSE(Reports("OnRemoteIndexingFinished").empty());
  OnCore([&] {
    EXPECT_FALSE(controller->IsRemoteIndexing());
    EXPECT_EQ(controller->file_entry_jobs, 0);
  });
  EXPECT_FALSE(log.Contains("failed to verify signature"));
}

// A newer version of a folder this device has is a change; one of a folder
// it lacks is an addition.
TEST_F(RemoteFilesTest, AVersionOfAnItemPresentHereIsAChangeAndOfAnAbsentOneAnAddition) {
  auto controller = NewFolder();
  Send(*controller, Versions({"kept"}));
  WaitUntilDrained(*controller);
  VavoFileEntry newer = Version("kept");
  newer.SetTime(Later() + 1);
  SignableFileEntry signable(newer, [] { return int64_t{2}; });
  ASSERT_TRUE(other_->SignEntry(signable, false));
  Send(*controller, {newer, Version("fresh")});
  WaitUntilDrained(*controller);
  EXPECT_EQ(Reports("OnRemoteFileChanged"), (std::vector<std::string>{"OnRemoteFileChanged kept"}));
  EXPECT_EQ(Reports("OnRemoteFileAdded"),
            (std::vector<std::string>{"OnRemoteFileAdded kept", "OnRemoteFileAdded fresh"}));
}

// An entry whose signature fails is refused and reported alone: the other
// entries of its batch, which may always come with it, are applied, and so
// is a good batch behind it.
TEST_F(RemoteFilesTest, AnEntryWithABadSignatureIsRefusedAloneAndTheRestOfItsBatchApplies) {
  struct Case {
    const char* name;
    std::vector<size_t> broken;
  };
  const Case cases[] = {
      {"third", {2}},
      {"ends", {0, 4}},
      {"all", {0, 1, 2, 3, 4}},
  };
  auto controller = NewFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnCore([&] { listener_.calls.clear(); });
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) paths.push_back(std::string(c.name) + "-" + std::to_string(i));
    std::vector<VavoFileEntry> batch = Versions(paths);
    std::vector<std::string> expected_bad;
    std::vector<bool> broken(paths.size(), false);
    for (size_t index : c.broken) {
      std::array<uint8_t, VavoFileEntry::kSignatureSize> sig = CopyOfBytes(batch[index].GetSig());
      sig[10] ^= 0x01;
      batch[index].SetSig(sig);
      broken[index] = true;
      expected_bad.push_back("OnBadFileSignature " + paths[index]);
    }
    std::vector<std::string> expected_added;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (!broken[i]) expected_added.push_back("OnRemoteFileAdded " + paths[i]);
    }
    CaptureLog log;
    Send(*controller, std::move(batch));
    const std::string after = std::string(c.name) + "-after";
    Send(*controller, Versions({after}));
    WaitUntilDrained(*controller);
    expected_added.push_back("OnRemoteFileAdded " + after);

    EXPECT_EQ(Reports("OnBadFileSignature"), expected_bad);
    for (size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(TreeEntryCopy(*controller, paths[i]).state, broken[i] ? EntryState::kInvalid : EntryState::kCreated)
          << paths[i];
      EXPECT_EQ(IsDirectory(Abs(paths[i])), !broken[i]) << paths[i];
    }
    EXPECT_EQ(Reports("OnRemoteFileAdded"), expected_added);
    EXPECT_TRUE(IsDirectory(Abs(after)));
    // The entry printer quotes the path itself.
    for (size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(log.Contains("failed to verify signature of remote file \"\"" + paths[i] + "\"\""), broken[i])
          << paths[i];
    }
    EXPECT_FALSE(log.Contains("failed to verify signature of remote file \"\"" + after));
  }
}

TEST_F(RemoteFilesTest, NoBatchAppliesWhileTheMostFileEntryJobsLiveUntilOneEnds) {
  auto controller = NewFolder();
  // Jobs built and held, never queued: each counts as live until destroyed.
  VavoFileEntry held = Version("held");
  std::vector<VavoFilesController::EntryJobPtr> jobs;
  OnCore([&] {
    jobs.reserve(VavoFilesController::kMaxFileEntryJobs);
    for (int32_t i = 0; i < VavoFilesController::kMaxFileEntryJobs; ++i)
      jobs.push_back(CreateFileEntryJob(*controller, &held, nullptr, nullptr));
    EXPECT_EQ(controller->file_entry_jobs, VavoFilesController::kMaxFileEntryJobs);
  });

  Send(*controller, Versions({"waiting"}));
  WaitUntilOnCore([&] {
    const auto& batches = controller->GetRemoteBatches();
    return !batches.empty() && batches.front()->done;
  });
  SyncWithMessageThread();
  OnCore([&] {
    EXPECT_EQ(controller->GetRemoteBatches().size(), 1U);
    EXPECT_EQ(controller->FindEntry("waiting"), nullptr);
    // One ends: the count is below the limit, the batch goes.
    jobs.pop_back();
    EXPECT_TRUE(controller->GetRemoteBatches().empty());
    EXPECT_NE(controller->FindEntry("waiting"), nullptr);
  });
  WaitUntilDrained(*controller);
  EXPECT_TRUE(IsDirectory(Abs("waiting")));
  EXPECT_TRUE(Reports("OnRemoteIndexingFinished").empty()) << "the held jobs are still live";

  OnCore([&] { jobs.clear(); });
  OnCore([&] {
    EXPECT_EQ(controller->file_entry_jobs, 0);
    EXPECT_FALSE(controller->IsRemoteIndexing());
  });
  EXPECT_EQ(Reports("OnRemoteIndexingFinished").size(), 1U);
}

TEST_F(RemoteFilesTest, TheEndOfRemoteWorkIsReportedOnceABatchIsWhollyQueued) {
  auto controller = NewFolder();
  const std::vector<VavoFileEntry> batch = Versions({"one", "two", "three"});
  Send(*controller, batch);
  WaitUntilDrained(*controller);
  ASSERT_TRUE(IsDirectory(Abs("three")));

  // The same versions again: each job ends as soon as it starts, while the
  // rest of its batch is still to be queued.
  OnCore([&] { listener_.calls.clear(); });
  CaptureLog log;
  Send(*controller, batch);
  WaitUntilDrained(*controller);
  EXPECT_TRUE(log.Contains("equal to local one"));
  EXPECT_EQ(Reports("OnRemoteIndexingFinished").size(), 1U);
  OnCore([&] { EXPECT_FALSE(controller->IsRemoteIndexing()); });
}

TEST_F(RemoteFilesTest, AStateSyncEndClearsTheMarksOnlyWhenNoRemoteWorkIsLeft) {
  auto controller = NewHoldingFolder();
  CaptureLog log;
  Send(*controller, {});
  EXPECT_TRUE(log.Contains("got 0 files from remote (127.0.0.1:4000)"));
  OnCore([&] {
    EXPECT_FALSE(controller->IsRemoteFilesSeen());
    EXPECT_TRUE(controller->GetRemoteBatches().empty());
  });

  holding_key_->HoldNextCheck();
  Send(*controller, Versions({"pending"}));
  ASSERT_TRUE(holding_key_->WaitUntilHeld());
  OnCore([&] {
    EXPECT_TRUE(controller->IsRemoteFilesSeen());
    controller->OnStateVavoFinished();
    EXPECT_FALSE(controller->IsRemoteFilesSeen());
    EXPECT_TRUE(controller->IsRemoteIndexing()) << "a batch is still waiting";
  });

  holding_key_->Release();
  WaitUntilDrained(*controller);
  OnCore([&] {
    EXPECT_FALSE(controller->IsRemoteIndexing());
    controller->OnStateVavoFinished();
    EXPECT_FALSE(controller->IsRemoteIndexing());
  });
}

TEST_F(RemoteFilesTest, AReportedBadSignatureIsMendedOnlyOnOwnEntriesThatReallyFail) {
  auto controller = NewFolder();
  Send(*controller, Versions({"theirs"}));
  WaitUntilDrained(*controller);
  dir_.MakeDirs("folder/kept");
  IndexItem(*controller, Abs("kept"), EntryType::kFolder);
  dir_.MakeDirs("folder/intact");
  IndexItem(*controller, Abs("intact"), EntryType::kFolder);
  OnCore([&] {
    ASSERT_NE(controller->FindEntry("kept"), nullptr);
    ASSERT_TRUE(controller->FindEntry("kept")->IsPresentLocally(true));
    std::array<uint8_t, VavoFileEntry::kSignatureSize> sig =
        CopyOfBytes(controller->FindEntry("kept")->GetSig());
    sig[3] ^= 0x01;
    controller->FindEntry("kept")->SetSig(sig);
    // Made here, unsigned, and not on disk.
    ASSERT_NE(AddFile(*controller, "unheld", EntryType::kFolder), nullptr);
  });

  struct Case {
    std::string path;
    std::string outcome;
  };
  const Case cases[] = {
      {"", "[0707] got bad signature for file \"\" - ignore, path not found"},
      {"nowhere", "[0707] got bad signature for file \"nowhere\" - ignore, path not found"},
      {"theirs", "[0707] got bad signature for file \"theirs\" - ignore, I'm not an owner"},
      {"intact", "[0707] got bad signature for file \"intact\" - ignore, signature is valid"},
      {"kept", "[0707] got bad signature for file \"kept\""},
      {"unheld", "[0707] got bad signature for file \"unheld\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CaptureLog log;
    OnCore([&] { controller->OnBadSignatureReport(peer_, c.path); });
    EXPECT_TRUE(log.Contains(c.outcome));
    // Only the refusals say why.
    EXPECT_EQ(log.Contains(" - ignore"), c.outcome.find(" - ignore") != std::string::npos);
  }

  OnCore([&] {
    const VavoFileEntry* kept = controller->FindEntry("kept");
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(controller->GetFolderKey()->VerifyEntrySignature(SignedFileEntry(*kept))) << "signed again";
    EXPECT_EQ(controller->FindEntry("unheld"), nullptr) << "dropped";
    const VavoFileEntry* theirs = controller->FindEntry("theirs");
    ASSERT_NE(theirs, nullptr);
    EXPECT_FALSE(theirs->IsOwner(*controller->GetFolderKey()));
  });
}

}  // namespace

}  // namespace zuza
