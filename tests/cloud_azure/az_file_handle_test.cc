// The blob file handle against azurite (what is stored, read back, resumed
// and committed) and against the scripted server (which requests go, and
// what a misbehaving service or caller gets).

#include "cloud_azure/az_file_handle.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "azure_blob_storage_fixture.h"
#include "cloud/cloud_credentials.h"
#include "cloud_azure/az_blob_requests.h"
#include "codec/base64.h"
#include "crypto/hash.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "support/syscall_filter.h"

namespace zuza::azure_blob_test {
namespace {

constexpr uint64_t kPart = 32768;
constexpr uint64_t kSize = 81920;  // blocks of 32768, 32768 and 16384

ByteVector Pattern(size_t size, uint8_t seed) {
  ByteVector bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

std::span<const uint8_t> Slice(const ByteVector& bytes, uint64_t offset, uint64_t length) {
  return std::span<const uint8_t>(bytes.data() + offset, length);
}

ByteVector Sha256(const ByteVector& bytes) {
  Sha2 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.Final();
}

ByteVector IdOf(uint8_t byte) {
  return ByteVector(kAzUploadIdSize, byte);
}

std::string IdText(const ByteVector& id) {
  return Base64Encode(std::span<const uint8_t>(id.data(), id.size()));
}

std::unique_ptr<AzFileHandle> Opened(const std::string& path, OpenMode mode = OpenMode::kNewFile) {
  auto handle = std::make_unique<AzFileHandle>(path);
  EXPECT_TRUE(handle->Open(mode, OpenOptions{}));
  return handle;
}

// Writes block `number` (from 1) of the pattern; true when all of it went.
bool WriteBlock(AzFileHandle& handle, const ByteVector& bytes, uint64_t number) {
  const uint64_t offset = (number - 1) * kPart;
  const uint64_t length = std::min<uint64_t>(kPart, bytes.size() - offset);
  IoResult result;
  const uint32_t written = handle.WriteAt(Slice(bytes, offset, length), offset, &result);
  EXPECT_EQ(result.error, 0) << "block " << number;
  return written == length && result.bytes == length;
}

// The numbers of block ids, as the handle writes them, in the given order.
std::vector<uint32_t> NumbersOf(const std::vector<AzBlockInfo>& blocks, const ByteVector& upload_id) {
  std::vector<uint32_t> numbers;
  for (const AzBlockInfo& block : blocks) {
    for (uint32_t number = 1; number <= 3; ++number) {
      if (block.blockId == MakeAzBlockId(number, upload_id)) numbers.push_back(number);
    }
  }
  return numbers;
}

TEST(AzBlockId, CarriesTheMagicTheNumberAndTheUploadId) {
  const ByteVector zero(kAzUploadIdSize, 0);
  ByteVector expected = {0xF3, 0x25, 0x46, 0x12, 0x00, 0x01, 0x00, 0x00, 0x00};
  expected.Append(zero.data(), zero.size());
  EXPECT_EQ(MakeAzBlockId(1, zero), expected);

  const ByteVector id = MakeAzBlockId(0x0A0B0C0D, IdOf(0x5A));
  ASSERT_EQ(id.size(), kAzBlockIdSize);
  EXPECT_EQ(ByteVector(id.begin() + 5, id.begin() + 9), (ByteVector{0x0D, 0x0C, 0x0B, 0x0A}));
  EXPECT_EQ(ByteVector(id.begin() + 9, id.end()), IdOf(0x5A));
}

// Without a random source there is no id that other uploads of the path
// could not guess: no upload, nothing stored.
TEST(AzFileHandle, NoRandomSourceMeansNoUpload) {
  const int status = RunInChild(
      ".",
      [](void*) {
        if (!FailSystemCall(SYS_getrandom, ENOSYS)) return kCannotDropPrivileges;
        const std::string path = "cloud://azure/acct/cont/no-random";
        AzFileHandle handle(path);
        handle.Open(OpenMode::kNewFile, OpenOptions{});
        int32_t error = 0;
        if (handle.BeginUpload(kSize, kPart, false, "", &error)) return 1;
        if (error != EIO || handle.HasPendingUpload()) return 2;
        return GetPendingUploadId(path).empty() ? 0 : 3;
      },
      nullptr);
  if (status == kCannotDropPrivileges) GTEST_SKIP() << "system calls cannot be filtered here";
  EXPECT_EQ(status, 0);
}

TEST_F(AzuriteStorageTest, SmallFileIsOneBlobReadInRanges) {
  const ByteVector bytes = Pattern(120, 3);
  const std::string path = Path("dir/small.bin");
  auto writer = Opened(path);
  IoResult written;
  EXPECT_EQ(writer->WriteAt(Slice(bytes, 0, bytes.size()), 0, &written), 120u);
  EXPECT_EQ(written.error, 0);
  EXPECT_FALSE(writer->HasPendingUpload());
  EXPECT_EQ(GetPendingUploadId(path), "");
  writer.reset();

  auto reader = Opened(path, OpenMode::kRead);
  EXPECT_EQ(reader->GetSize(nullptr), 120);
  ByteVector buffer(100);
  IoResult result;
  ASSERT_EQ(reader->ReadAt(std::span<uint8_t>(buffer.data(), buffer.size()), 50, &result), 70u);
  EXPECT_EQ(result.bytes, 70u);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(ByteVector(buffer.begin(), buffer.begin() + 70), ByteVector(bytes.begin() + 50, bytes.end()));

  // Sequential reads move on by what came.
  EXPECT_TRUE(reader->Seek(100));
  EXPECT_EQ(reader->Read(std::span<uint8_t>(buffer.data(), buffer.size())), 20u);
  EXPECT_EQ(ByteVector(buffer.begin(), buffer.begin() + 20), ByteVector(bytes.begin() + 100, bytes.end()));
}

TEST_F(AzuriteStorageTest, MissingBlobOpensAndThenIsNotFound) {
  auto handle = Opened(Path("missing"), OpenMode::kRead);
  EXPECT_TRUE(handle->IsOpen());
  ByteVector buffer(10);
  IoResult result;
  EXPECT_EQ(handle->ReadAt(std::span<uint8_t>(buffer.data(), buffer.size()), 0, &result), 0u);
  EXPECT_EQ(result.error, ENOENT);
  IoResult size;
  EXPECT_EQ(handle->GetSize(&size), 0);
  EXPECT_EQ(size.error, ENOENT);
  EXPECT_EQ(handle->lastError, ENOENT);
}

TEST_F(AzuriteStorageTest, BlocksInAnyOrderAreCommittedInBlockOrder) {
  const ByteVector bytes = Pattern(kSize, 11);
  const std::string path = Path("big.bin");
  auto handle = Opened(path);
  int32_t error = 0;
  ASSERT_TRUE(handle->BeginUpload(kSize, kPart, false, "unused", &error)) << error;
  EXPECT_TRUE(handle->HasPendingUpload());
  const std::optional<ByteVector> id = Base64Decode(GetPendingUploadId(path));
  ASSERT_TRUE(id);
  ASSERT_EQ(id->size(), kAzUploadIdSize);

  ASSERT_TRUE(WriteBlock(*handle, bytes, 2));
  EXPECT_EQ(handle->GetSize(nullptr), 0) << "block 1 is missing";
  ASSERT_TRUE(WriteBlock(*handle, bytes, 1));
  EXPECT_EQ(handle->GetSize(nullptr), 65536);
  // Not all blocks are there: nothing is committed yet.
  EXPECT_TRUE(handle->Flush(&error));
  EXPECT_TRUE(handle->HasPendingUpload());
  EXPECT_EQ(Send(std::make_shared<AzGetBlobPropertiesRequest>("big.bin"))->response.httpStatus, 404);

  ASSERT_TRUE(WriteBlock(*handle, bytes, 3));
  EXPECT_EQ(handle->GetSize(nullptr), static_cast<int64_t>(kSize));
  ASSERT_TRUE(handle->Flush(&error)) << error;
  EXPECT_FALSE(handle->HasPendingUpload());
  EXPECT_EQ(GetPendingUploadId(path), "");

  const auto committed = Send(std::make_shared<AzGetBlockListRequest>("big.bin", AzBlockListType::kCommitted));
  EXPECT_EQ(NumbersOf(committed->response.committedBlocks, *id), (std::vector<uint32_t>{1, 2, 3}));
  const auto read = Send(std::make_shared<AzGetBlobRequest>("big.bin", 0, 0));
  EXPECT_EQ(Sha256(read->response.data), Sha256(bytes));
  EXPECT_EQ(handle->GetSize(nullptr), static_cast<int64_t>(kSize)) << "the blob's own size once committed";
}

TEST_F(AzuriteStorageTest, ClosedUploadResumesOnANewHandle) {
  const ByteVector bytes = Pattern(kSize, 29);
  const std::string path = Path("resumed.bin");
  ScopedLogMask mask(kLogFiles);
  CaptureLog log;
  {
    auto first = Opened(path);
    ASSERT_TRUE(first->BeginUpload(kSize, kPart, false, "", nullptr));
    ASSERT_TRUE(WriteBlock(*first, bytes, 1));
    ASSERT_TRUE(WriteBlock(*first, bytes, 2));
    first->Close();
    EXPECT_TRUE(
        log.Contains("closing incomplete upload, have_parts = 2, part_size = 32768, desired_size = 81920"));
  }
  const std::string stored = GetPendingUploadId(path);
  EXPECT_NE(stored, "") << "the entry outlives the handle";

  // As after a restart: a new handle over the same table.
  auto second = Opened(path);
  int32_t error = 0;
  ASSERT_TRUE(second->BeginUpload(kSize, kPart, true, "", &error)) << error;
  EXPECT_EQ(second->GetSize(nullptr), 65536);
  EXPECT_EQ(GetPendingUploadId(path), stored);
  ASSERT_TRUE(WriteBlock(*second, bytes, 3));
  ASSERT_TRUE(second->Flush(&error)) << error;
  EXPECT_EQ(GetPendingUploadId(path), "");
  EXPECT_EQ(Sha256(Send(std::make_shared<AzGetBlobRequest>("resumed.bin", 0, 0))->response.data), Sha256(bytes));
}

TEST_F(AzuriteStorageTest, FreshStartOverStagedBlocksTakesANewId) {
  const ByteVector old_bytes = Pattern(kSize, 1);
  const ByteVector bytes = Pattern(kSize, 2);
  const std::string path = Path("restarted.bin");
  {
    auto first = Opened(path);
    ASSERT_TRUE(first->BeginUpload(kSize, kPart, false, "", nullptr));
    ASSERT_TRUE(WriteBlock(*first, old_bytes, 1));
    ASSERT_TRUE(WriteBlock(*first, old_bytes, 2));
  }
  const std::string old_id = GetPendingUploadId(path);

  ScopedLogMask mask(kLogFiles);
  CaptureLog log;
  auto second = Opened(path);
  ASSERT_TRUE(second->BeginUpload(kSize, kPart, false, "", nullptr));
  EXPECT_TRUE(log.ContainsInOrder({"unexpected part count 2 for contunue_upload = 0", "aborting inconsistent upload",
                                   "initiated upload"}));
  const std::string new_id = GetPendingUploadId(path);
  EXPECT_NE(new_id, "");
  EXPECT_NE(new_id, old_id);
  EXPECT_EQ(second->GetSize(nullptr), 0) << "the old blocks are not this upload's";
  for (uint64_t number = 1; number <= 3; ++number) ASSERT_TRUE(WriteBlock(*second, bytes, number));
  ASSERT_TRUE(second->Flush(nullptr));
  EXPECT_EQ(Sha256(Send(std::make_shared<AzGetBlobRequest>("restarted.bin", 0, 0))->response.data), Sha256(bytes));
}

TEST_F(AzuriteStorageTest, EntryOfABlobTheServiceDoesNotKnowIsDropped) {
  const std::string path = Path("never-staged.bin");
  SetPendingUploadId(path, IdText(IdOf(0x11)));
  ScopedLogMask mask(kLogFiles);
  CaptureLog log;
  auto handle = Opened(path);
  int32_t error = 0;
  ASSERT_TRUE(handle->BeginUpload(kSize, kPart, false, "", &error)) << error;
  EXPECT_TRUE(log.Contains("expected existing multipart upload was not found on Az, remove it from storage"));
  const std::string id = GetPendingUploadId(path);
  EXPECT_NE(id, "");
  EXPECT_NE(id, IdText(IdOf(0x11)));
}

TEST_F(AzuriteStorageTest, CopyCreateAndDeleteNeedNoOpenHandle) {
  PutBlob("source.txt", "copied bytes");
  AzFileHandle target(Path("target.txt"));
  EXPECT_TRUE(target.CopyFrom(Path("source.txt"), VavoHandleKind::kFile));
  EXPECT_EQ(Text(Send(std::make_shared<AzGetBlobRequest>("target.txt", 0, 0))->response.data), "copied bytes");

  AzFileHandle empty(Path("empty.txt"));
  EXPECT_TRUE(empty.Create(false));
  EXPECT_EQ(Send(std::make_shared<AzGetBlobPropertiesRequest>("empty.txt"))->response.contentLength, 0);

  int32_t error = 0;
  EXPECT_TRUE(target.Delete(false, &error));
  EXPECT_EQ(Send(std::make_shared<AzGetBlobPropertiesRequest>("target.txt"))->response.httpStatus, 404);
  EXPECT_FALSE(target.Delete(false, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(target.IsOpen());
}

StandInReply Created() {
  return StandInReply{201, {{"Content-MD5", "1B2M2Y8AsgTpgAmY7PhCfg=="}}, ""};
}

TEST_F(ScriptedStorageTest, WholeWriteIsOnePutAndRefusedWritesSendNothing) {
  Answer([](const StandInRequest&) { return Created(); });
  const std::string path = Path("f.txt");
  auto reader = Opened(path, OpenMode::kRead);
  IoResult refused;
  EXPECT_EQ(reader->WriteAt(std::span<const uint8_t>(Bytes("0123456789")), 0, &refused), 0u);
  EXPECT_EQ(refused.error, EACCES);
  EXPECT_TRUE(Requests().empty()) << "neither Open nor the refused write sends";

  auto writer = Opened(path);
  IoResult result;
  EXPECT_EQ(writer->WriteAt(std::span<const uint8_t>(Bytes("0123456789")), 0, &result), 10u);
  EXPECT_EQ(result.bytes, 10u);
  const std::vector<StandInRequest> sent = Requests();
  ASSERT_EQ(Lines(sent), std::vector<std::string>{"PUT /acct/cont/f.txt"});
  EXPECT_EQ(sent[0].body, "0123456789");
  EXPECT_EQ(sent[0].Header("x-ms-blob-type"), "BlockBlob");
  EXPECT_EQ(GetPendingUploadId(path), "");
}

TEST_F(ScriptedStorageTest, CommitWaitsForBlocksOneToTheLastWithoutAGap) {
  Answer([](const StandInRequest&) { return Created(); });
  const std::string path = Path("gap.bin");
  const ByteVector bytes = Pattern(kSize, 5);
  auto handle = Opened(path);
  ASSERT_TRUE(handle->BeginUpload(kSize, kPart, false, "", nullptr));
  const ByteVector id = *Base64Decode(GetPendingUploadId(path));
  ASSERT_TRUE(WriteBlock(*handle, bytes, 1));
  ASSERT_TRUE(WriteBlock(*handle, bytes, 3));
  EXPECT_EQ(handle->GetSize(nullptr), static_cast<int64_t>(kPart)) << "counted up to the gap";
  EXPECT_TRUE(handle->Flush(nullptr));
  EXPECT_TRUE(handle->HasPendingUpload());
  ASSERT_EQ(Requests().size(), 2u) << "the two blocks, no commit";

  ASSERT_TRUE(WriteBlock(*handle, bytes, 2));
  ASSERT_TRUE(handle->Flush(nullptr));
  const std::vector<StandInRequest> sent = Requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].Query("blockid"), IdText(MakeAzBlockId(3, id)));
  EXPECT_EQ(sent[3].Query("comp"), "blocklist");
  const std::string list = "<BlockList>\n\t<Latest>" + IdText(MakeAzBlockId(1, id)) + "</Latest>\n\t<Latest>" +
                           IdText(MakeAzBlockId(2, id)) + "</Latest>\n\t<Latest>" + IdText(MakeAzBlockId(3, id)) +
                           "</Latest>\n</BlockList>\n\n";
  EXPECT_EQ(sent[3].body, list);
  EXPECT_EQ(GetPendingUploadId(path), "");
}

TEST_F(ScriptedStorageTest, ResumeWithoutAUsableEntrySendsNothing) {
  ScopedLogMask mask(kLogFiles);
  CaptureLog log;
  const std::string path = Path("nothing-to-resume");
  // None, no Base64, and ids of another length: none is one to resume.
  for (const std::string& stored : {std::string(), std::string("not Base64!"), IdText(ByteVector(19, 1)),
                                    IdText(ByteVector(21, 1))}) {
    if (!stored.empty()) SetPendingUploadId(path, stored);
    auto handle = Opened(path);
    int32_t error = 0;
    EXPECT_FALSE(handle->BeginUpload(kSize, kPart, true, "", &error)) << stored;
    EXPECT_EQ(error, ENOENT) << stored;
    EXPECT_FALSE(handle->HasPendingUpload());
    EXPECT_EQ(GetPendingUploadId(path), "") << "a damaged entry is dropped: " << stored;
  }
  EXPECT_EQ(log.CountLines("expected existing multipart upload was not found in storage"), 4u);
  EXPECT_TRUE(Requests().empty());
}

std::string BlockListReply(const std::vector<std::pair<ByteVector, uint64_t>>& uncommitted) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList><CommittedBlocks><Block><Name>" +
                    IdText(MakeAzBlockId(1, IdOf(0x77))) + "</Name><Size>32768</Size></Block></CommittedBlocks>"
                    "<UncommittedBlocks>";
  for (const auto& [id, size] : uncommitted) {
    xml += "<Block><Name>" + IdText(id) + "</Name><Size>" + std::to_string(size) + "</Size></Block>";
  }
  return xml + "</UncommittedBlocks></BlockList>";
}

TEST_F(ScriptedStorageTest, ResumeTakesOnlyItsOwnBlocksOfTheBlob) {
  const std::string path = Path("mixed.bin");
  const ByteVector id = IdOf(0x22);
  SetPendingUploadId(path, IdText(id));
  ByteVector short_id = MakeAzBlockId(3, id);
  short_id.pop_back();
  ByteVector long_id = MakeAzBlockId(3, id);
  long_id.push_back(0);
  ByteVector magic = MakeAzBlockId(3, id);
  magic[0] = 0xF4;
  const std::string reply = BlockListReply({{MakeAzBlockId(2, id), kPart},
                                            {short_id, kPart},
                                            {long_id, kPart},
                                            {magic, kPart},
                                            {MakeAzBlockId(3, IdOf(0x23)), kPart},
                                            {MakeAzBlockId(0, id), kPart},
                                            {MakeAzBlockId(4, id), kPart},
                                            {MakeAzBlockId(1, id), kPart}});
  Answer([&](const StandInRequest&) { return StandInReply{200, {}, reply}; });
  ScopedLogMask mask(kLogFiles);
  CaptureLog log;
  auto handle = Opened(path);
  int32_t error = 0;
  ASSERT_TRUE(handle->BeginUpload(kSize, kPart, true, "", &error)) << error;
  EXPECT_EQ(handle->GetSize(nullptr), 65536) << "blocks 1 and 2 of this upload";
  EXPECT_EQ(log.CountLines("wrong size"), 2u);
  EXPECT_EQ(log.CountLines("wrong magic"), 1u);
  EXPECT_EQ(log.CountLines("wrong upload_id, expected " + id.ToString()), 1u);
  EXPECT_EQ(log.CountLines("outside 1..3"), 2u);
  const std::vector<StandInRequest> sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Query("comp"), "blocklist");
  EXPECT_EQ(sent[0].Query("blocklisttype"), "all");
}

TEST_F(ScriptedStorageTest, ResumeRefusesBlocksOfAnotherSize) {
  const std::string path = Path("resized.bin");
  const ByteVector id = IdOf(0x33);
  SetPendingUploadId(path, IdText(id));
  const std::string reply = BlockListReply({{MakeAzBlockId(1, id), kPart}, {MakeAzBlockId(2, id), 1000}});
  Answer([&](const StandInRequest&) { return StandInReply{200, {}, reply}; });
  ScopedLogMask mask(kLogFiles);
  CaptureLog log;
  auto handle = Opened(path);
  int32_t error = 0;
  EXPECT_FALSE(handle->BeginUpload(kSize, kPart, true, "", &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_TRUE(log.Contains("unexpected part size 1000 != 32768 (part 2)"));
  EXPECT_EQ(GetPendingUploadId(path), IdText(id)) << "kept for a fresh start to judge";
}

// The trash throws a partial download away through a fresh handle of the
// path: the entry goes (only the path's), nothing is sent, and the blocks
// staged stay for the service to drop. With none left, ENOENT, which the
// trash takes as gone.
TEST_F(ScriptedStorageTest, DiscardingOnAFreshHandleDropsThePathsEntryAndSendsNothing) {
  const std::string path = Path("thrown away.bin");
  const std::string other = Path("still uploading.bin");
  SetPendingUploadId(path, IdText(IdOf(0x11)));
  SetPendingUploadId(other, IdText(IdOf(0x22)));
  AzFileHandle handle(path);
  EXPECT_TRUE(handle.DiscardPendingUpload("cloud://azure/acct/cont/.vavo/thrown.!vavo"));
  EXPECT_EQ(GetPendingUploadId(path), "");
  EXPECT_EQ(GetPendingUploadId(other), IdText(IdOf(0x22)));
  EXPECT_FALSE(handle.IsOpen());
  EXPECT_FALSE(handle.DiscardPendingUpload(""));
  EXPECT_EQ(handle.lastError, ENOENT);
  EXPECT_TRUE(Requests().empty());
  // A later fresh upload of the path starts without asking for blocks.
  auto fresh = Opened(path);
  ASSERT_TRUE(fresh->BeginUpload(kSize, kPart, false, "", nullptr));
  EXPECT_TRUE(Requests().empty());
  EXPECT_NE(GetPendingUploadId(path), IdText(IdOf(0x11)));
  RemovePendingUpload(GetPendingUploadId(path));
  RemovePendingUpload(IdText(IdOf(0x22)));
}

TEST_F(ScriptedStorageTest, CallerBreachesAreRefusedWithoutARequest) {
  const std::string path = Path("breach.bin");
  const ByteVector bytes = Pattern(kSize, 9);
  {
    // Writes that are no block of the upload.
    auto handle = Opened(path);
    ASSERT_TRUE(handle->BeginUpload(kSize, kPart, false, "", nullptr));
    struct Write {
      uint64_t offset;
      uint64_t length;
    };
    for (const Write write : {Write{100, kPart}, Write{kPart, 100}, Write{2 * kPart, kPart}, Write{kSize, 0}}) {
      IoResult result;
      EXPECT_EQ(handle->WriteAt(Slice(bytes, 0, write.length), write.offset, &result), 0u) << write.offset;
      EXPECT_EQ(result.error, EINVAL) << write.offset << " " << write.length;
    }
    int32_t error = 0;
    EXPECT_FALSE(handle->BeginUpload(kSize, kPart, false, "", &error)) << "an upload is already in progress";
    EXPECT_EQ(error, EINVAL);
    EXPECT_FALSE(handle->AbortUpload(&error));
    EXPECT_EQ(error, ENOENT);
    // Not the trash's to discard: the handle's own upload goes on.
    EXPECT_FALSE(handle->DiscardPendingUpload("/tmp/parts"));
    EXPECT_EQ(handle->lastError, ENOENT);
    EXPECT_TRUE(handle->HasPendingUpload()) << "nothing is aborted";
    EXPECT_FALSE(handle->Create(false));
    EXPECT_EQ(handle->lastError, EINVAL);
  }
  {
    auto handle = Opened(path);
    handle->Truncate(kSize, nullptr);
    int32_t error = 0;
    EXPECT_FALSE(handle->BeginUpload(kSize + 1, kPart, false, "", &error)) << "not the size truncated to";
    EXPECT_EQ(error, EINVAL);
    EXPECT_FALSE(handle->BeginUpload(kSize, 0, false, "", &error));
    EXPECT_EQ(error, EINVAL);
    IoResult result;
    EXPECT_EQ(handle->WriteAt(Slice(bytes, 0, kPart), 0, &result), 0u) << "a block without an upload";
    EXPECT_EQ(result.error, EINVAL);
    IoResult time;
    EXPECT_EQ(handle->GetMTime(&time), -1);
    EXPECT_EQ(time.error, ENOSYS);
    EXPECT_FALSE(handle->SetTimes(1, 1, &error));
    EXPECT_EQ(error, ENOSYS);
    EXPECT_FALSE(handle->DeleteStreams());
    EXPECT_EQ(handle->lastError, ENOSYS);
  }
  {
    // An empty file's upload takes no bytes, not even as a whole blob its
    // commit would replace.
    auto handle = Opened(Path("empty-upload.bin"));
    ASSERT_TRUE(handle->BeginUpload(0, kPart, false, "", nullptr));
    IoResult result;
    EXPECT_EQ(handle->WriteAt(Slice(bytes, 0, 10), 0, &result), 0u);
    EXPECT_EQ(result.error, EINVAL);
  }
  EXPECT_TRUE(Requests().empty()) << Lines(Requests()).front();
}

TEST_F(ScriptedStorageTest, ReadsThatAskNothingOrGetTooMuch) {
  Answer([](const StandInRequest&) { return StandInReply{206, {}, std::string(20, 'x')}; });
  auto handle = Opened(Path("r.bin"), OpenMode::kRead);
  ByteVector buffer(10, 0);
  IoResult result;
  EXPECT_EQ(handle->ReadAt(std::span<uint8_t>(buffer.data(), 0), 0, &result), 0u);
  EXPECT_EQ(result.error, 0);
  EXPECT_TRUE(Requests().empty()) << "no range would ask for the whole blob";

  EXPECT_EQ(handle->ReadAt(std::span<uint8_t>(buffer.data(), buffer.size()), 0, &result), 0u);
  EXPECT_EQ(result.error, EIO);
  EXPECT_EQ(buffer, ByteVector(10, 0)) << "nothing copied";
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].Header("Range"), "bytes=0-9");
}

TEST_F(ScriptedStorageTest, CopiesComeFromTheSameContainerOnly) {
  Answer([](const StandInRequest&) { return StandInReply{202, {{"x-ms-copy-status", "success"}}, ""}; });
  AzFileHandle target(Path("copy/target"));
  for (const std::string& source : {std::string("cloud://azure/acct/other/copy/source"),
                                    std::string("cloud://azure/other/cont/copy/source"),
                                    std::string("cloud://s3/acct/cont/copy/source"), std::string("/tmp/source")}) {
    EXPECT_FALSE(target.CopyFrom(source, VavoHandleKind::kFile)) << source;
    EXPECT_EQ(target.lastError, EXDEV) << source;
  }
  EXPECT_TRUE(Requests().empty());

  EXPECT_TRUE(target.CopyFrom(Path("copy/source"), VavoHandleKind::kFile));
  const std::vector<StandInRequest> sent = Requests();
  ASSERT_EQ(Lines(sent), std::vector<std::string>{"PUT /acct/cont/copy%2Ftarget"});
  EXPECT_EQ(sent[0].Header("x-ms-copy-source"), "http://127.0.0.1:" + std::to_string(server_.port()) +
                                                     "/acct/cont/copy%2Fsource");
}

}  // namespace
}  // namespace zuza::azure_blob_test
