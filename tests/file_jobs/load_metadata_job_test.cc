// LoadMetadataJob on a real folder database, through the controller's queue
// and disk I/O: stored metadata by file hash, partial metadata by path key
// for the asking version only, and the reference on the asker held from
// construction to destruction, whether the job ran or was discarded.

#include "file_jobs/load_metadata_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "core/core_lock.h"
#include "database/vavo_db.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "support/capture_log.h"

namespace zuza {
namespace {

// The references the job holds, counted from whichever thread.
struct CountedAsker {
  std::atomic<int> refs{0};
  std::atomic<int> taken{0};
  std::atomic<bool> released_under_core_lock{true};
};

class CountingRequester final : public LoadMetadataJob::Requester {
 public:
  explicit CountingRequester(CountedAsker* asker) : asker_(asker) {}
  void AddRef() override {
    ++asker_->refs;
    ++asker_->taken;
  }
  void Release() override {
    if (!IsCoreLockedByCurrentThread()) asker_->released_under_core_lock = false;
    --asker_->refs;
  }

 private:
  CountedAsker* const asker_;
};

ByteVector JobTestBytes(const std::string& text) {
  return ByteVector(text.data(), text.size());
}

class LoadMetadataJobTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    folder_ = NewController();
    InitNewFolder(*folder_, dir_.MakeDirs("root"));
  }

  // What a job for the key finds, read through the queue; done runs on the
  // core thread with the buffer filled, while the job still holds the asker.
  struct Outcome {
    ByteVector bytes;
    bool done_on_core = false;
    int refs_in_done = -1;
  };
  Outcome Load(const ByteVector& key, const ByteVector& ident, bool partial) {
    auto result = std::make_shared<ByteVector>();
    Outcome outcome;
    std::atomic<bool> finished{false};
    OnCore([&] {
      auto job = std::make_unique<LoadMetadataJob>(std::make_unique<CountingRequester>(&asker_), key, ident,
                                                   partial, result, [&] {
                                                     outcome.done_on_core = WhereNow() == "core";
                                                     outcome.refs_in_done = asker_.refs.load();
                                                     outcome.bytes = *result;
                                                     finished = true;
                                                   });
      EXPECT_EQ(asker_.refs.load(), 1);
      QueueOptions options;
      options.drive = folder_->GetDiskDriveId();
      folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(job.release()), options);
    });
    WaitUntilOnCore([&] { return finished.load() && asker_.refs.load() == 0; });
    return outcome;
  }

  std::shared_ptr<VavoFilesController> folder_;
  CountedAsker asker_;
};

TEST_F(LoadMetadataJobTest, ReadsStoredMetadataOnTheDiskWorker) {
  const ByteVector hash(std::string(20, '\x11').data(), 20);
  const ByteVector path_key(std::string(20, '\x22').data(), 20);
  const ByteVector ident(std::string(64, '\x33').data(), 64);
  const ByteVector other_ident(std::string(64, '\x44').data(), 64);
  OnCore([&] {
    VavoDb* db = folder_->GetDatabase();
    ASSERT_TRUE(db->AddMeta(hash, JobTestBytes("stored metadata")));
    ASSERT_TRUE(db->AddPartialMeta(path_key, ident, JobTestBytes("partial pieces")));
    folder_->SaveFiles(true, false);
    ASSERT_TRUE(db->GetPendingMeta(hash).missing);
    ASSERT_TRUE(db->GetPendingPartialMeta(path_key, ident).missing);
  });
  struct Case {
    const char* what;
    ByteVector key;
    ByteVector ident;
    bool partial;
    std::string expected;
  };
  const Case cases[] = {
      {"by file hash", hash, {}, false, "stored metadata"},
      {"unknown file hash", path_key, {}, false, ""},
      {"partial, same version", path_key, ident, true, "partial pieces"},
      {"partial, another version", path_key, other_ident, true, ""},
      {"partial under a file hash", hash, ident, true, ""},
  };
  CaptureLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = Load(c.key, c.ident, c.partial);
    EXPECT_EQ(outcome.bytes, JobTestBytes(c.expected));
    EXPECT_TRUE(outcome.done_on_core);
    EXPECT_EQ(outcome.refs_in_done, 1);
  }
  EXPECT_EQ(asker_.taken.load(), 5);
  EXPECT_TRUE(asker_.released_under_core_lock.load());
  EXPECT_TRUE(log.Contains("Setup entry job \"LoadMetadataJob\""));
}

// A job the queue discards unrun still gives its reference back.
TEST_F(LoadMetadataJobTest, DiscardedJobReleasesTheAsker) {
  bool done = false;
  OnCore([&] {
    auto job = std::make_unique<LoadMetadataJob>(std::make_unique<CountingRequester>(&asker_), ByteVector(),
                                                 ByteVector(), false, std::make_shared<ByteVector>(),
                                                 [&] { done = true; });
    job->valid = false;
    folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(job.release()));
  });
  WaitUntilOnCore([&] { return asker_.refs.load() == 0; });
  EXPECT_EQ(asker_.taken.load(), 1);
  EXPECT_FALSE(done);
}

}  // namespace
}  // namespace zuza
