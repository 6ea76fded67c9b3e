// Reading a file of a real folder block by block through its job queue,
// disk workers (synchronous and asynchronous reads) and worker pool: the
// blocks, their hashes, the failures and the answer owed to a creator whose
// job is dropped.

#include "file_jobs/read_file_block_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/message_thread.h"
#include "crypto/hash.h"
#include "files/disk_buffer.h"
#include "files_controller/local_changes_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

constexpr uint64_t kBlock = 16384;

// Bytes that differ from block to block, so a block read at the wrong
// offset shows.
std::string PatternBytes(uint64_t size) {
  std::string bytes(size, '\0');
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) % 251);
  return bytes;
}

struct ReadBlock {
  uint64_t offset = 0;
  bool has_data = false;
  std::string bytes;
  ByteVector hash;
  int32_t error = 0;
  bool on_core = false;
};

// What the creator's callback saw; touched on the core thread only.
struct ReadRecord {
  std::vector<ReadBlock> blocks;
  bool finished = false;
};

class ReadFilePieceJobTest : public LocalChangesTest {
 protected:
  // The folder reads asynchronously or not; answers what the controller
  // will use.
  bool UseAsync(bool async) {
    bool used = false;
    OnCore([&] {
      folder_->settings()->SetByIndex(kAsyncIo, async);
      if (async) folder_->GetFSProbes().asyncIoSupported.Record(true);
      used = folder_->UseAsyncIo();
    });
    return used;
  }

  // A job for the absolute path whose callback records each block and
  // answers more(block); the record is finished once it answers false.
  std::unique_ptr<ReadFilePieceJob> MakeJob(const std::string& path, const std::shared_ptr<ReadRecord>& record,
                                            std::function<bool(const ReadBlock&)> more) {
    std::unique_ptr<ReadFilePieceJob> job;
    OnCore([&] {
      job = std::make_unique<ReadFilePieceJob>(
          path, kBlock,
          [record, more](uint64_t offset, std::shared_ptr<DiskBuffer> data, const ByteVector& hash, int32_t error) {
            ReadBlock block;
            block.offset = offset;
            block.has_data = data != nullptr;
            if (data) block.bytes.assign(reinterpret_cast<const char*>(data->data()), data->size());
            block.hash = hash;
            block.error = error;
            block.on_core = IsOnMessageThread();
            record->blocks.push_back(block);
            const bool again = more(block);
            if (!again) record->finished = true;
            return again;
          },
          *folder_);
    });
    return job;
  }

  // Until the callback answered false, or answered `answers` times.
  void Run(std::unique_ptr<ReadFilePieceJob> job, const std::shared_ptr<ReadRecord>& record, size_t answers = 0) {
    OnCore([&] { folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(job.release())); });
    WaitUntilOnCore([&] { return record->finished || (answers != 0 && record->blocks.size() >= answers); });
    WaitUntilControllerIdle(*folder_);
  }

  std::vector<ReadBlock> Blocks(const std::shared_ptr<ReadRecord>& record) {
    std::vector<ReadBlock> blocks;
    OnCore([&] { blocks = record->blocks; });
    return blocks;
  }

  ByteVector FolderHash(const std::string& bytes) {
    std::unique_ptr<BaseHash> hasher = folder_->GetFolderKey()->GetHashProvider().NewPieceHasher();
    hasher->Update(bytes.data(), bytes.size());
    return hasher->Final();
  }
};

// Whole files of several sizes, read synchronously and asynchronously: one
// block per piece length, the last the remainder, each with the folder's
// hash of exactly its bytes, all answered on the core thread.
TEST_F(ReadFilePieceJobTest, ReadsEveryBlockWithItsHashToTheEnd) {
  const struct {
    const char* name;
    uint64_t size;
  } sizes[] = {
      {"empty", 0},
      {"less than a block", 1000},
      {"whole blocks", 2 * kBlock},
      {"a remainder", 2 * kBlock + 1000},
  };
  for (const bool async : {false, true}) {
    ASSERT_EQ(UseAsync(async), async);
    for (const auto& c : sizes) {
      SCOPED_TRACE(std::string(c.name) + (async ? " async" : " sync"));
      const std::string content = PatternBytes(c.size);
      const std::string path = dir_.WriteFile(std::string("folder/") + c.name + (async ? ".a" : ".s"), content);
      auto record = std::make_shared<ReadRecord>();
      std::unique_ptr<ReadFilePieceJob> job = MakeJob(path, record, [&](const ReadBlock& block) {
        return block.offset + block.bytes.size() < c.size;
      });
      EXPECT_EQ(job->async_io, async);
      Run(std::move(job), record);

      const std::vector<ReadBlock> blocks = Blocks(record);
      const uint64_t expected_blocks = c.size == 0 ? 1 : (c.size + kBlock - 1) / kBlock;
      ASSERT_EQ(blocks.size(), expected_blocks);
      for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const uint64_t offset = i * kBlock;
        const std::string expected = content.substr(offset, kBlock);
        EXPECT_EQ(blocks[i].offset, offset);
        EXPECT_TRUE(blocks[i].has_data);
        EXPECT_EQ(blocks[i].error, 0);
        EXPECT_EQ(blocks[i].bytes.size(), expected.size());
        EXPECT_TRUE(blocks[i].bytes == expected);
        EXPECT_EQ(blocks[i].hash, FolderHash(expected));
        EXPECT_TRUE(blocks[i].on_core);
      }
    }
  }
}

// A creator that wants only the first block gets only it, and the file is
// closed once its answer is in.
TEST_F(ReadFilePieceJobTest, AFalseAnswerEndsTheReadAndClosesTheFile) {
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    ASSERT_EQ(UseAsync(async), async);
    const std::string path = dir_.WriteFile(async ? "folder/long.a" : "folder/long.s", PatternBytes(3 * kBlock));
    auto record = std::make_shared<ReadRecord>();
    std::unique_ptr<ReadFilePieceJob> job = MakeJob(path, record, [](const ReadBlock&) { return false; });
    const std::shared_ptr<VavoHandle> handle = job->context->handle;
    Run(std::move(job), record);
    const std::vector<ReadBlock> blocks = Blocks(record);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].offset, 0u);
    EXPECT_EQ(blocks[0].bytes.size(), kBlock);
    EXPECT_FALSE(handle->IsOpen());
  }
}

// A file that shrinks between its blocks, and one that cannot be opened:
// the creator hears the error with no data, once, and the read ends even
// though the creator asks for more.
TEST_F(ReadFilePieceJobTest, FailuresReachTheCreatorWithoutData) {
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    ASSERT_EQ(UseAsync(async), async);
    {
      SCOPED_TRACE("shrunk after the open");
      const std::string path = dir_.WriteFile(async ? "folder/shrinks.a" : "folder/shrinks.s",
                                              PatternBytes(3 * kBlock));
      auto record = std::make_shared<ReadRecord>();
      CaptureLog log;
      Run(MakeJob(path, record,
                  [&](const ReadBlock& block) {
                    // After the first block the file loses all but half of it.
                    if (block.offset == 0) {
                      EXPECT_EQ(truncate(path.c_str(), kBlock / 2), 0);
                    }
                    return true;
                  }),
          record, 2);
      const std::vector<ReadBlock> blocks = Blocks(record);
      ASSERT_EQ(blocks.size(), 2u);
      EXPECT_TRUE(blocks[0].has_data);
      EXPECT_EQ(blocks[1].offset, kBlock);
      EXPECT_FALSE(blocks[1].has_data);
      EXPECT_TRUE(blocks[1].hash.empty());
      EXPECT_EQ(blocks[1].error, 2);
      EXPECT_TRUE(log.Contains("Unable to read from file \"" + path + "\" (16384 16384) - 2"));
    }
    {
      SCOPED_TRACE("cannot be opened");
      const std::string path = Abs(async ? "missing.a" : "missing.s");
      auto record = std::make_shared<ReadRecord>();
      CaptureLog log;
      Run(MakeJob(path, record, [](const ReadBlock&) { return true; }), record, 1);
      const std::vector<ReadBlock> blocks = Blocks(record);
      ASSERT_EQ(blocks.size(), 1u);
      EXPECT_EQ(blocks[0].offset, 0u);
      EXPECT_FALSE(blocks[0].has_data);
      EXPECT_EQ(blocks[0].error, ENOENT);
      EXPECT_TRUE(log.Contains("Unable to open file \"" + path + "\" - 2"));
    }
  }
}

// A job the queue drops, or that is never queued, still answers its
// creator once: no block, no error.
TEST_F(ReadFilePieceJobTest, ADroppedJobAnswersItsCreatorOnce) {
  const std::string path = dir_.WriteFile("folder/dropped.bin", PatternBytes(kBlock));
  const struct {
    const char* name;
    bool queue;
  } cases[] = {{"discarded by the queue", true}, {"never queued", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_shared<ReadRecord>();
    std::unique_ptr<ReadFilePieceJob> job = MakeJob(path, record, [](const ReadBlock&) { return true; });
    OnCore([&] {
      if (c.queue) {
        job->valid = false;
        folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(job.release()));
      } else {
        job.reset();
      }
    });
    WaitUntilControllerIdle(*folder_);
    const std::vector<ReadBlock> blocks = Blocks(record);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].offset, 0u);
    EXPECT_FALSE(blocks[0].has_data);
    EXPECT_TRUE(blocks[0].hash.empty());
    EXPECT_EQ(blocks[0].error, 0);
    EXPECT_TRUE(blocks[0].on_core);
  }
}

// A stopped folder deletes the job waiting in its queue, which answers its
// creator then.
TEST_F(ReadFilePieceJobTest, AJobWaitingWhenTheFolderStopsAnswersItsCreator) {
  const std::string path = dir_.WriteFile("folder/waiting.bin", PatternBytes(kBlock));
  JobLog events;
  Gate gate;
  auto record = std::make_shared<ReadRecord>();
  std::unique_ptr<ReadFilePieceJob> job = MakeJob(path, record, [](const ReadBlock&) { return true; });
  // The root job runs alone: the read waits behind it.
  OnCore([&] {
    folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(new LoggingJob("root", "", &events, &gate)));
    folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(job.release()));
  });
  ASSERT_TRUE(events.WaitFor("root perform"));
  OnCore([&] {
    EXPECT_TRUE(record->blocks.empty());
    folder_->Stop();
  });
  gate.Open();
  ASSERT_TRUE(events.WaitFor("root end"));
  const std::vector<ReadBlock> blocks = Blocks(record);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_FALSE(blocks[0].has_data);
  EXPECT_EQ(blocks[0].error, 0);
}

}  // namespace

}  // namespace zuza
