#pragma once
// AzFileHandle: one block blob of an Azure Blob container as a file handle.
// The handle keeps no file data: a read is one ranged GET, a size one HEAD,
// a copy a service-side copy within the container. A file is written either
// whole (one put blob: a write at offset 0 while no final size is known) or
// as a block upload: BeginUpload starts one or resumes the one the
// pending-upload table holds for the path, every WriteAt stages one block,
// and Flush commits blocks 1 to the last once they are all there.
//
// Each upload has a random 20-byte id, stored Base64 in the pending-upload
// table under the handle's path and written into every block id, so that a
// later handle of the path (also after a restart) recognises its own staged
// blocks among the blob's uncommitted ones and goes on from them. The upload
// outlives the handle: Close drops what the handle knows of it and keeps
// the table's entry and the staged blocks. Nothing is ever aborted on the
// service: abandoned blocks stay uncommitted there.
//
// Create, Delete and CopyFrom work on a closed handle too, through a
// connection made for the one operation; everything else needs Open, which
// makes the handle's connection and sends nothing. Calls the handle does
// not serve, and calls that break what a caller must keep to, are refused
// (ENOSYS, EINVAL) without a request.
//
// Threads: as VavoHandle; every operation blocks its caller until its
// exchanges (retries included) are over. The handle takes no lock of its
// own: callers serialise its use. Log lines go under the files category,
// headed "AZ_HANDLE[<address>][<path>]: ".

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "cloud/staged_upload_handle.h"
#include "cloud_azure/az_blob_requests.h"
#include "cloud_azure/az_request.h"

namespace zuza {

// A block id: the magic F3 25 46 12, a 0 byte, the block number (from 1,
// little-endian) and the upload id; 29 bytes with an id of 20.
inline constexpr uint32_t kAzBlockIdMagic = 0x124625F3;
inline constexpr size_t kAzUploadIdSize = 20;
inline constexpr size_t kAzBlockIdSize = 9 + kAzUploadIdSize;
ByteVector MakeAzBlockId(uint32_t number, std::span<const uint8_t> uploadId);

class AzFileHandle final : public StagedUploadHandle<AzConnection, AzBlockInfo, ByteVector> {
 public:
  static constexpr uint64_t kMaxBlocks = 10000;

  explicit AzFileHandle(std::string path);
  ~AzFileHandle() override;

  // uploadId (a local path where other stores keep parts) is not used: the
  // service holds the blocks. A fresh start adopts a pending upload without
  // staged blocks and replaces one with blocks or one the service does not
  // know; a resume accepts only a pending upload whose blocks all have
  // partSize bytes. A stored id that is not 20 bytes of Base64 is dropped as
  // none. EIO when no random id can be made (nothing stored).
  bool BeginUpload(uint64_t desiredSize, uint64_t partSize, bool continueUpload, std::string_view uploadId,
                   int32_t* err) override;
  // Uploads are never aborted on the service: ENOENT, nothing sent.
  bool AbortUpload(int32_t* err) override;
  // On a handle without an upload of its own: drops the path's
  // pending-upload entry, nothing sent, the staged blocks left to the
  // service; ENOENT when there is none. uploadPath is not used.
  bool DiscardPendingUpload(std::string_view uploadPath) override;

  // The whole blob at offset 0 while no final size is recorded and no
  // upload is in progress, else one block of the upload: block-aligned, a
  // whole block or the one that ends the blob.
  uint32_t WriteAt(std::span<const uint8_t> data, uint64_t offset, IoResult* result) override;
  // Commits the upload once blocks 1 to the last are all there; true and
  // nothing sent while some are missing or when there is no upload, so a
  // caller learns from HasPendingUpload whether it was committed. A failed
  // commit keeps the state for the next Flush.
  bool Flush(int32_t* err) override;
  // A service-side copy of a blob of the same account and container over
  // this one; a source elsewhere is refused with EXDEV, nothing sent.
  bool CopyFrom(const std::string& sourcePath, VavoHandleKind sourceKind) override;
  bool Delete(bool recursive, int32_t* err) override;
  // Blobs have no named streams: ENOSYS.
  bool DeleteStreams() override;
  // An empty blob, on a closed handle (EINVAL on an open one).
  bool Create(bool executable) override;

 private:
  std::shared_ptr<AzConnection> MakeConnection() const override;
  // HEAD.
  int64_t RequestSize(IoResult* err) override;
  std::optional<ByteVector> RequestRange(uint64_t offset, uint64_t length, IoResult* result) override;
  // The number of blocks of the upload, from its sizes.
  uint64_t BlockCount() const;
  // The block number of a listed id of this upload.
  std::optional<uint32_t> DecodeBlockId(const ByteVector& id) const;
  // A pending-upload entry's text decoded; none when it is empty or
  // damaged (then dropped from the table, logged).
  std::optional<ByteVector> DecodeStoredId(const std::string& text);
  bool StartUpload(int32_t* err);
  uint32_t WriteBlock(ByteVector bytes, uint64_t offset, IoResult* result);
};

}  // namespace zuza
