// Folders in four cloud stores (cloud_stores_pair_fixture.h) come through
// what a store and a daemon's life put in their way. a is stopped by SIGTERM
// while it uploads a 40 MiB file into each store, the third part into each
// bucket held unanswered (azurite is reached through a forwarding
// stand-in, so its exchanges are held and failed as the stand-ins' are);
// after a restart, with the credentials it kept in vavo.dat and nothing
// given again, every upload the stop left open goes on from what its store
// kept (the shutdown writes what was queued, so one may have completed
// before it) and completes with the file's bytes, and no part, compose
// intermediate, staged block or pending-upload entry is left. Four busy answers (503) in a row from each store only
// delay the transfers. A wrong key puts a's folder of each store in error
// while the files stay on both sides, and the right key set again brings it
// back to sync. A failed run keeps the test's folder and names it.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "base/url.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "daemon/cloud_stores_pair_fixture.h"
#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "support/file_checks.h"
#include "support/forwarding_stand_in.h"
#include "support/http_stand_in.h"

namespace zuza::cloud_stores {

namespace {

constexpr char kBig[] = "big.bin";
constexpr size_t kBigSize = 40u << 20;

class CloudStoresResiliencePairTest : public CloudStoresPairTest {
 protected:
  // azurite is reached through a stand-in of the test's that passes every
  // request on, so that its exchanges can be held or failed as the other
  // stores' are; a takes that endpoint once its folders are shared.
  void SetUp() override {
    CloudStoresPairTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    azurite_front_ = std::make_unique<ForwardingStandIn>(azurite_->port());
  }
  void TearDown() override {
    CloudStoresPairTest::TearDown();
    azurite_front_.reset();
  }

  void StartAndShareAllThroughTheFront() {
    StartAndShareAll();
    if (HasFatalFailure()) return;
    const std::string stored = Kept(AskV1(
        *a_, "set_cloud_credentials",
        {"provider=azure", std::string("account=") + AzuriteBlobs::kAccount, "key=" + RightSecret(Store::kAzureBlob),
         std::string("container=") + kContainer, "endpoint=" + azurite_front_->endpoint(), "proto=http"}));
    ASSERT_NE(stored.find(R"("error":0)"), std::string::npos) << stored;
  }

  HttpStandIn& Frame(Store store) {
    return store == Store::kAzureBlob ? azurite_front_->frame() : *FrameOf(store);
  }

  // The next count requests for the folder's objects at the store are
  // answered 503, the service being busy.
  void BusyNext(Store store, size_t count) {
    if (store != Store::kAzureBlob) {
      FailNext(store, count);
      return;
    }
    const std::string below = FolderPathOnTheWire(store);
    for (size_t i = 0; i < count; ++i) {
      StandInFault fault;
      fault.status = 503;
      fault.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>ServerBusy</Code>"
                   "<Message>The server is busy.</Message></Error>";
      fault.matches = [below](const StandInRequest& request) {
        return request.path.starts_with(below) || request.Query("prefix").value_or("").starts_with(kFolderKey);
      };
      azurite_front_->frame().AddFault(std::move(fault));
    }
  }

  // The write the upload of a's big file into the store makes part by part,
  // as its stand-in reads it: a block of the temporary file in the share
  // (writes of at most 4 MiB), a part object in Google's upload folder, a
  // part of the S3 multipart upload. The part's number, 0 for any other
  // request.
  static size_t PartOfBig(Store store, const StandInRequest& request) {
    if (request.method != "PUT") return 0;
    const std::string path = UrlDecode(request.path);
    switch (store) {
      case Store::kAzureFiles: {
        if (request.Query("comp") != "range" || path.find("/.vavo/") == std::string::npos) return 0;
        const std::string range = request.Header("Range").value_or("bytes=0-");
        return std::stoull(range.substr(range.find('=') + 1)) / (4u << 20) + 1;
      }
      case Store::kGoogle: {
        const size_t at = path.rfind("/part-");
        if (at == std::string::npos || path.find(".vavo/") == std::string::npos) return 0;
        return std::stoull(path.substr(at + 6));
      }
      case Store::kS3: {
        if (path != std::string("/") + S3StandIn::kBucket + "/" + kFolderKey + "/" + kBig) return 0;
        const std::optional<std::string> number = request.Query("partNumber");
        return number ? std::stoull(*number) : 0;
      }
      case Store::kAzureBlob: {
        // The block's number is in its id, after the magic and a zero byte.
        const std::optional<std::string> id = request.Query("blockid");
        if (request.Query("comp") != "block" || !id || !path.ends_with(std::string("/") + kBig)) return 0;
        const std::optional<ByteVector> bytes = Base64Decode(*id);
        if (!bytes || bytes->size() < 9) return 0;
        size_t number = 0;
        for (int i = 8; i >= 5; --i) number = number << 8 | (*bytes)[i];
        return number;
      }
    }
    return 0;
  }

  // The distinct parts of the big file the store's stand-in was sent from
  // request number `from` on.
  std::set<size_t> PartsSent(Store store, size_t from = 0) {
    std::set<size_t> parts;
    for (const StandInRequest& request : Frame(store).requests()) {
      if (request.number < from) continue;
      if (const size_t part = PartOfBig(store, request)) parts.insert(part);
    }
    return parts;
  }

  // The lines of a's logs that say a request failed and goes again, with
  // that HTTP status.
  size_t RetriesOfA(int status) {
    return daemon_pair::LinesWithAll(LogsOfA(), 0,
                                     {"request failed, code = " + std::to_string(status), "retrying ("});
  }

  // Every error message a's record of the store's folder shows, one a
  // line; empty while it shows none.
  std::string FolderErrorsOfA(Store store) {
    const Reply reply(FolderOfA(store));
    const BencodedList* errors = reply.data ? reply.data->GetListConst("errors") : nullptr;
    std::string messages;
    for (size_t i = 0; errors && i < errors->Size(); ++i) {
      const BencodedDict* error = errors->At(i)->AsDict();
      if (error && error->GetInt64("error", 0) != 0) messages += error->GetString("message") + "\n";
    }
    return messages;
  }

  std::unique_ptr<ForwardingStandIn> azurite_front_;
};


TEST_F(CloudStoresResiliencePairTest, UploadsCutBySigtermCompleteAfterARestartAndLeaveNothing) {
  StartAndShareAllThroughTheFront();
  ASSERT_FALSE(HasFatalFailure());
  // A held exchange keeps one of a's disk workers, and a has few: the
  // third part of the uploads into the two buckets is held, and a stops
  // once the other two stores, written in parts of 64 KiB through the
  // workers left, have taken their first few of hundreds.
  constexpr Store kHeld[] = {Store::kGoogle, Store::kS3};
  for (Store store : kHeld) {
    StandInFault hold;
    hold.kind = StandInFault::Kind::kHold;
    hold.matches = [store](const StandInRequest& request) { return PartOfBig(store, request) == 3; };
    Frame(store).AddFault(std::move(hold));
  }
  std::map<Store, std::string> sha256;
  int seed = 1;
  for (Store store : kAllStores) {
    ASSERT_TRUE(MakeOnB(store, kBig, kBigSize, seed++));
    sha256[store] = Sha256OfFile(LocalFolder(store) + "/" + kBig);
  }
  for (Store store : kHeld) {
    bool held = false;
    for (int attempt = 0; attempt < 8 && !held; ++attempt) held = Frame(store).WaitForHeld(1);
    ASSERT_TRUE(held) << NameOf(store) << " got no third part\n" << a_->node.Log();
  }
  for (Store store : {Store::kAzureFiles, Store::kAzureBlob}) {
    ASSERT_TRUE(WaitUntil([&] { return PartsSent(store).size() >= 3; }, kSync)) << NameOf(store);
  }
  // The shutdown waits for the writes under way, the held ones too: they
  // are answered once a has begun it, its folders taking no more jobs, so
  // that no upload is completed any more. It ends when what was queued is
  // written.
  const auto release = [&] {
    EXPECT_TRUE(WaitUntil(
        [&] { return daemon_pair::LinesWithAll(a_->node.Log(), 0, {"Received shutdown request via signal"}) > 0; },
        kSync));
    for (Store store : kAllStores) Frame(store).ReleaseHeld();
  };
  ASSERT_TRUE(a_->node.Stop(release, kSync)) << a_->node.Log();

  // What the stop left: an upload open with its entry in vavo.dat, or,
  // since the shutdown writes what was queued and a slow machine may have
  // queued the rest before the signal is read, a whole file without one.
  // Azure Files writes a file of its own in place, with no entry.
  std::map<Store, size_t> requests_before;
  std::set<Store> resumed;
  for (Store store : kAllStores) {
    const Files files = FilesInStore(store);
    const bool complete = files.count(kBig) != 0;
    if (complete) {
      EXPECT_EQ(files.at(kBig), sha256[store]) << NameOf(store);
    } else {
      resumed.insert(store);
    }
    if (store != Store::kAzureFiles) {
      const std::vector<std::string> expected =
          complete ? std::vector<std::string>() : std::vector<std::string>{CloudPath(store) + "/" + kBig};
      EXPECT_EQ(PendingUploadsOfA(store), expected) << NameOf(store);
    }
    requests_before[store] = Frame(store).requests().size();
  }

  // The restart is given no credentials: they come from vavo.dat, and a
  // file made after it goes up with them, whatever the stop left to finish.
  Start(*a_);
  ASSERT_FALSE(HasFatalFailure());
  for (Store store : kAllStores) ASSERT_TRUE(MakeOnB(store, "after the restart.txt", 3000, seed++));
  ExpectSame({std::begin(kAllStores), std::end(kAllStores)}, {kBig, "after the restart.txt"});
  for (Store store : kAllStores) {
    EXPECT_EQ(FilesInStore(store)[kBig], sha256[store]) << NameOf(store);
    // Each went on from the parts its store kept.
    if (resumed.count(store)) {
      EXPECT_LT(PartsSent(store, requests_before[store]).size(), PartsSent(store).size())
          << NameOf(store) << ": the whole file again";
    }
  }
  // The entries are gone from the table a saves.
  ASSERT_TRUE(a_->node.Stop()) << a_->node.Log();
  EXPECT_EQ(PendingUploadsOfA(), std::vector<std::string>());
}

TEST_F(CloudStoresResiliencePairTest, FourBusyAnswersInARowDelayButLoseNothing) {
  StartAndShareAllThroughTheFront();
  ASSERT_FALSE(HasFatalFailure());
  const size_t retries = RetriesOfA(503);
  for (Store store : kAllStores) BusyNext(store, 4);
  int seed = 20;
  for (Store store : kAllStores) {
    ASSERT_TRUE(MakeOnB(store, "parts.bin", 12u << 20, seed++));
    ASSERT_TRUE(MakeOnB(store, "small.txt", 1500, seed++));
  }
  ExpectSame({std::begin(kAllStores), std::end(kAllStores)}, {"parts.bin", "small.txt"});
  // Every busy answer was met and its request sent again.
  EXPECT_GE(RetriesOfA(503), retries + 4 * std::size(kAllStores));

  // A file put into each store while it is busy still reaches b.
  for (Store store : kAllStores) BusyNext(store, 4);
  for (Store store : kAllStores) PutInStore(store, "from the store.txt", RandomBytes(900, seed++));
  ExpectSame({std::begin(kAllStores), std::end(kAllStores)}, {"from the store.txt"});
}

TEST_F(CloudStoresResiliencePairTest, AWrongKeyPutsTheFolderInErrorAndTheRightOneBringsItBack) {
  StartAndShareAll();
  ASSERT_FALSE(HasFatalFailure());
  int seed = 40;
  for (Store store : kAllStores) {
    ASSERT_TRUE(MakeOnB(store, "kept.bin", 6u << 20, seed++));
  }
  ExpectSame({std::begin(kAllStores), std::end(kAllStores)}, {"kept.bin"});

  std::map<Store, Files> in_store;
  std::map<Store, Files> on_b;
  for (Store store : kAllStores) {
    in_store[store] = FilesInStore(store);
    on_b[store] = FilesOnDisk(LocalFolder(store));
    const std::string refused = StoreCredentials(store, WrongSecret(store));
    ASSERT_NE(refused.find(R"("error":0)"), std::string::npos) << NameOf(store) << ": " << refused;
  }
  for (Store store : kAllStores) {
    std::string error;
    EXPECT_TRUE(WaitUntil(daemon_pair::Seldom(
                              [&] {
                                error = FolderErrorsOfA(store);
                                return error.find("403") != std::string::npos;
                              },
                              std::chrono::milliseconds(500)),
                          kSync))
        << NameOf(store) << ": " << error;
  }
  // A file made on b meanwhile waits there; nothing is taken from either
  // side while a cannot read its folders.
  for (Store store : kAllStores) {
    ASSERT_TRUE(MakeOnB(store, "while refused.txt", 800, seed++));
  }
  const size_t checks = daemon_pair::LinesWithAll(a_->node.Log(), 0, {"CHECK_MUTEX_JOB: check failed"});
  EXPECT_TRUE(WaitUntil(daemon_pair::Seldom(
                            [&] {
                              return daemon_pair::LinesWithAll(a_->node.Log(), 0,
                                                               {"CHECK_MUTEX_JOB: check failed"}) >=
                                     checks + 2 * std::size(kAllStores);
                            },
                            std::chrono::milliseconds(500)),
                        kSync));
  for (Store store : kAllStores) {
    EXPECT_EQ(FilesInStore(store), in_store[store]) << NameOf(store);
    Files now_on_b = FilesOnDisk(LocalFolder(store));
    now_on_b.erase("while refused.txt");
    EXPECT_EQ(now_on_b, on_b[store]) << NameOf(store);
  }

  for (Store store : kAllStores) {
    const std::string stored = StoreCredentials(store, RightSecret(store));
    ASSERT_NE(stored.find(R"("error":0)"), std::string::npos) << NameOf(store) << ": " << stored;
  }
  ExpectSame({std::begin(kAllStores), std::end(kAllStores)}, {"kept.bin", "while refused.txt"});
  for (Store store : kAllStores) EXPECT_EQ(FolderErrorsOfA(store), "") << NameOf(store);
  ExpectNoSecretFromA();
}

}  // namespace

}  // namespace zuza::cloud_stores
