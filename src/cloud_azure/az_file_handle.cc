#include "cloud_azure/az_file_handle.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "base/log.h"
#include "cloud_azure/az_blob_paths.h"
#include "cloud_azure/az_upload_requests.h"
#include "cloud_azure/azure_credentials.h"
#include "codec/base64.h"
#include "platform/random_bytes.h"

namespace zuza {

namespace {

std::string IdText(const ByteVector& id) {
  return Base64Encode(std::span<const uint8_t>(id.data(), id.size()));
}

void PutLittleEndian32(uint32_t value, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLittleEndian32(const uint8_t* in) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

ByteVector MakeAzBlockId(uint32_t number, std::span<const uint8_t> uploadId) {
  ByteVector id(9);
  PutLittleEndian32(kAzBlockIdMagic, id.data());
  id[4] = 0;
  PutLittleEndian32(number, id.data() + 5);
  id.Append(uploadId.data(), uploadId.size());
  return id;
}

AzFileHandle::AzFileHandle(std::string path)
    : StagedUploadHandle(std::move(path), "AZ_HANDLE[%p][%s]: ") {
  Log("create");
}

AzFileHandle::~AzFileHandle() {
  Close();
  Log("destroy");
}

uint64_t AzFileHandle::BlockCount() const {
  return part_size_ == 0 ? 0 : (desired_size_ + part_size_ - 1) / part_size_;
}

std::shared_ptr<AzConnection> AzFileHandle::MakeConnection() const {
  return MakeAzConnection(cloudPath);
}

int64_t AzFileHandle::RequestSize(IoResult* err) {
  auto request = std::make_shared<AzGetBlobPropertiesRequest>(cloudPath.key);
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, ErrorOf(err))) return 0;
  return request->response.contentLength;
}

std::optional<ByteVector> AzFileHandle::DecodeStoredId(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::optional<ByteVector> id = Base64Decode(text);
  if (id && id->size() == kAzUploadIdSize) return id;
  // Block ids are compared over the id's own length: one of another length
  // could never be recognised, and a new upload replaces it.
  Log("dropping the stored upload id \"%s\": not %z bytes of Base64", text.c_str(),
      static_cast<uint64_t>(kAzUploadIdSize));
  RemovePendingUpload(text);
  return std::nullopt;
}

std::optional<uint32_t> AzFileHandle::DecodeBlockId(const ByteVector& id) const {
  if (id.size() != kAzBlockIdSize) {
    Log("can't decode block id %O, wrong size", Printable(id));
    return std::nullopt;
  }
  if (GetLittleEndian32(id.data()) != kAzBlockIdMagic || id[4] != 0) {
    Log("can't decode block id %O, wrong magic", Printable(id));
    return std::nullopt;
  }
  if (!std::equal(upload_id_.begin(), upload_id_.end(), id.begin() + 9, id.end())) {
    Log("can't decode block id %O, wrong upload_id, expected %O", Printable(id), Printable(upload_id_));
    return std::nullopt;
  }
  const uint32_t number = GetLittleEndian32(id.data() + 5);
  // A number outside the blob's blocks would commit or count bytes the
  // upload never had.
  if (number == 0 || number > BlockCount()) {
    Log("can't decode block id %O, block number %u outside 1..%Lu", Printable(id), number, BlockCount());
    return std::nullopt;
  }
  return number;
}

bool AzFileHandle::BeginUpload(uint64_t desiredSize, uint64_t partSize, bool continueUpload,
                               std::string_view /*uploadId*/, int32_t* err) {
  if (!connection_) return Fail(EBADF, err);
  // What the callers promise; the block arithmetic below relies on it.
  if ((desired_size_ != 0 && desired_size_ != desiredSize) || (part_size_ != 0 && part_size_ != partSize) ||
      partSize == 0 || HasPendingUpload()) {
    LOG_ASSERT(false);
    return Fail(EINVAL, err);
  }
  const int continue_flag = continueUpload ? 1 : 0;
  Log("init multipart upload: desired_size = %Lu, part_size = %Lu, continue_upload = %d", desiredSize, partSize,
      continue_flag);
  desired_size_ = desiredSize;
  part_size_ = partSize;

  const std::string stored_text = GetPendingUploadId(path);
  std::optional<ByteVector> stored = DecodeStoredId(stored_text);
  if (!stored) {
    if (!continueUpload) return StartUpload(err);
    Log("expected existing multipart upload was not found in storage");
    return Fail(ENOENT, err);
  }

  auto listing = std::make_shared<AzGetBlockListRequest>(cloudPath.key, AzBlockListType::kAll);
  connection_->RequestVavo(listing);
  const AzGetBlockListResponse& listed = listing->response;
  if (listed.httpStatus == 404 && listed.transportError == 0 && !continueUpload) {
    Log("expected existing multipart upload was not found on Az, remove it from storage");
    RemovePendingUpload(stored_text);
    return StartUpload(err);
  }
  if (CheckResponse(listed, err)) return false;

  // The id is the handle's from here on, so that the blocks are told by it.
  upload_id_ = std::move(*stored);
  parts_.clear();
  for (const AzBlockInfo& block : listed.uncommittedBlocks) {
    const std::optional<uint32_t> number = DecodeBlockId(block.blockId);
    if (!number) continue;
    parts_[*number] = AzBlockInfo{block.blockId, ByteVector(), block.size};
  }

  bool consistent = true;
  if (parts_.empty() == continueUpload) {
    Log("unexpected part count %z for contunue_upload = %d", static_cast<uint64_t>(parts_.size()), continue_flag);
    consistent = false;
  } else {
    for (const auto& [number, block] : parts_) {
      if (block.size == part_size_) continue;
      Log("unexpected part size %Lu != %Lu (part %d)", block.size, part_size_, static_cast<int>(number));
      consistent = false;
      break;
    }
  }
  if (consistent) return true;
  // A refused resume keeps what it found until Close, for the caller to see.
  if (continueUpload) return Fail(ENOENT, err);
  Log("aborting inconsistent upload %O", Printable(upload_id_));
  upload_id_.clear();
  parts_.clear();
  return StartUpload(err);
}

bool AzFileHandle::StartUpload(int32_t* err) {
  ByteVector id(kAzUploadIdSize);
  // A predictable id would let two uploads of the path take each other's
  // blocks for their own.
  if (!FillCryptoRandomBytes(id.data(), id.size())) {
    Log("no random bytes for an upload id");
    return Fail(EIO, err);
  }
  upload_id_ = std::move(id);
  parts_.clear();
  SetPendingUploadId(path, IdText(upload_id_));
  Log("initiated upload %O, desred_size = %Lu, part_size = %z", Printable(upload_id_), desired_size_, part_size_);
  return true;
}

bool AzFileHandle::AbortUpload(int32_t* err) {
  return Fail(ENOENT, err);
}

bool AzFileHandle::DiscardPendingUpload(std::string_view /*uploadPath*/) {
  // The trash's call on a fresh handle. Staged blocks cannot be taken back
  // without touching the blob, and the service drops them itself; the entry
  // of an upload thrown away would otherwise stay in the saved state for
  // good. An upload of this handle's own is not the trash's to discard.
  const std::string stored = HasPendingUpload() ? std::string() : GetPendingUploadId(path);
  if (stored.empty()) return AbortUpload(nullptr);
  Log("discarding pending upload %s", stored.c_str());
  RemovePendingUpload(stored);
  return true;
}

std::optional<ByteVector> AzFileHandle::RequestRange(uint64_t offset, uint64_t length, IoResult* result) {
  auto request = std::make_shared<AzGetBlobRequest>(cloudPath.key, offset, length);
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, ErrorOf(result))) return std::nullopt;
  return std::move(request->response.data);
}

uint32_t AzFileHandle::WriteAt(std::span<const uint8_t> data, uint64_t offset, IoResult* result) {
  if (result) *result = IoResult{};
  if (!connection_) {
    Fail(EBADF, ErrorOf(result));
    return 0;
  }
  if (!IsWritableMode()) {
    LOG_ASSERT(false);
    Fail(EACCES, ErrorOf(result));
    return 0;
  }
  const uint64_t length = std::min<uint64_t>(data.size(), UINT32_MAX);
  ByteVector bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
  // During an upload every write is one of its blocks, or a commit could
  // replace what a whole write stored.
  if (offset != 0 || desired_size_ != 0 || HasPendingUpload()) return WriteBlock(std::move(bytes), offset, result);

  auto request = std::make_shared<AzPutBlobRequest>(cloudPath.key, std::move(bytes));
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, ErrorOf(result))) return 0;
  const auto count = static_cast<uint32_t>(length);
  if (result) result->bytes = count;
  CountIo(count, 0);
  return count;
}

uint32_t AzFileHandle::WriteBlock(ByteVector bytes, uint64_t offset, IoResult* result) {
  const uint64_t length = bytes.size();
  // A block: aligned, inside the blob, a whole part or the one that ends it.
  const uint64_t number = part_size_ == 0 ? 0 : offset / part_size_ + 1;
  if (!HasPendingUpload() || part_size_ == 0 || offset % part_size_ != 0 || number > BlockCount() ||
      number > kMaxBlocks || offset + length > desired_size_ ||
      (length != part_size_ && offset + length != desired_size_)) {
    LOG_ASSERT(false);
    Fail(EINVAL, ErrorOf(result));
    return 0;
  }
  auto request = std::make_shared<AzPutBlockRequest>(
      cloudPath.key, MakeAzBlockId(static_cast<uint32_t>(number), upload_id_), std::move(bytes));
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, ErrorOf(result))) return 0;
  const AzPutBlockResponse& staged = request->response;
  parts_[number] = AzBlockInfo{staged.blockId, staged.contentMd5, staged.blockSize};
  const auto count = static_cast<uint32_t>(length);
  if (result) result->bytes = count;
  CountIo(count, 0);
  return count;
}

bool AzFileHandle::Flush(int32_t* err) {
  if (!HasPendingUpload()) return true;
  // Blocks 1 to the last, all of them: a gap would commit a shorter blob.
  const uint64_t needed = BlockCount();
  if (PartsWithoutGap() < needed) return true;
  Log("completing upload %O, have all parts", Printable(upload_id_));
  std::vector<AzBlockInfo> list;
  list.reserve(needed);
  for (uint64_t number = 1; number <= needed; ++number) list.push_back(parts_.at(number));
  auto request = std::make_shared<AzPutBlockListRequest>(cloudPath.key, std::move(list));
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, err)) return false;
  parts_.clear();
  desired_size_ = 0;
  part_size_ = 0;
  RemovePendingUpload(IdText(upload_id_));
  upload_id_.clear();
  return true;
}

bool AzFileHandle::CopyFrom(const std::string& sourcePath, VavoHandleKind /*sourceKind*/) {
  return CopyWithinContainer<AzCopyBlobRequest>(sourcePath, [this] { return ConnectionForOne(); });
}

bool AzFileHandle::Delete(bool /*recursive*/, int32_t* err) {
  auto request = std::make_shared<AzDeleteBlobRequest>(cloudPath.key);
  ConnectionForOne()->RequestVavo(request);
  return !CheckResponse(request->response, err);
}

bool AzFileHandle::DeleteStreams() {
  return Fail(ENOSYS, nullptr);
}

bool AzFileHandle::Create(bool /*executable*/) {
  if (IsOpen()) {
    LOG_ASSERT(false);
    return Fail(EINVAL, nullptr);
  }
  auto request = std::make_shared<AzPutBlobRequest>(cloudPath.key, ByteVector());
  MakeAzConnection(cloudPath)->RequestVavo(request);
  return !CheckResponse(request->response, nullptr);
}

}  // namespace zuza
