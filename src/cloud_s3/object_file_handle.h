#pragma once
// ObjectFileHandle: what the file handles of Amazon S3 and of Google Cloud
// Storage share, one object of a bucket as a file handle, for the service
// whose credentials type the handle is made for. The handle keeps no file
// data: a read is one ranged GET, a size one HEAD (during an upload, the
// bytes of parts 1 to k present without a gap, with no request), a delete
// aborts the upload in progress first, and a write at offset 0 that the
// service's handle takes as the whole object is one PUT, after the upload in
// progress is aborted. How an upload is begun, written part by part,
// completed and aborted is each service's own (s3_file_handle.h,
// gs_file_handle.h), on the upload state kept here.
//
// The upload outlives the handle: Close drops what the handle knows of it
// but aborts nothing, so a later handle of the path (also after a restart)
// resumes it from the pending-upload table. Create, Delete, the copies and
// the aborts work on a closed handle too, through a connection made for the
// one operation; everything else needs Open, which makes the handle's
// connection and sends nothing.
//
// Threads: as VavoHandle; every operation blocks its caller until its
// exchanges (retries included) are over. The handle takes no lock of its
// own: callers serialise its use. Log lines go under the files category,
// headed "<service>_HANDLE[<address>][<path>]: ".

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cloud/cloud_connection.h"
#include "cloud/staged_upload_handle.h"
#include "cloud_s3/s3_complete_multipart_upload_request.h"
#include "cloud_s3/s3_credentials.h"
#include "cloud_s3/s3_object_requests.h"
#include "cloud_s3/s3_request.h"

namespace zuza {

template <typename Credentials>
class ObjectFileHandle
    : public StagedUploadHandle<CloudConnection<S3Request, Credentials>, S3PartInfo, std::string> {
 public:
  using Connection = CloudConnection<S3Request, Credentials>;
  using Base = StagedUploadHandle<Connection, S3PartInfo, std::string>;

  ~ObjectFileHandle() override;

  // The base's public members, which the code here names too.
  using Base::AbortUpload;
  using Base::CheckResponse;
  using Base::Close;
  using Base::HasPendingUpload;
  using Base::IsOpen;
  using Base::path;

  // EACCES on a handle not opened for writing; otherwise the whole object
  // or one part of the upload (WritePart).
  uint32_t WriteAt(std::span<const uint8_t> data, uint64_t offset, IoResult* result) override;
  // A missing object is a failure (ENOENT).
  bool Delete(bool recursive, int32_t* err) override;
  // An empty object, on a closed handle.
  bool Create(bool executable) override;

 protected:
  // log_head: the service's head of every log line, with "%p" and "%s" for
  // the handle's address and path; a literal that outlives the handle.
  ObjectFileHandle(std::string path, const char* log_head);

  // Whether a write of length bytes at offset 0 is the whole object.
  virtual bool WritesWholeObject(uint64_t length) const = 0;
  // One part of the upload in progress; data holds at most 4 GiB - 1 bytes.
  virtual uint32_t WritePart(std::span<const uint8_t> data, uint64_t offset, IoResult* result) = 0;

  // The base's protected members, named here as the services' code names
  // them.
  using Base::cloudPath;
  using Base::ConnectionForOne;
  using Base::connection_;
  using Base::CountIo;
  using Base::desired_size_;
  using Base::ErrorOf;
  using Base::Fail;
  using Base::IsWritableMode;
  using Base::Log;
  using Base::part_size_;
  using Base::parts_;
  using Base::PartsWithoutGap;
  using Base::upload_id_;

  std::shared_ptr<Connection> MakeConnection() const override;
  // HEAD.
  int64_t RequestSize(IoResult* err) override;
  std::optional<ByteVector> RequestRange(uint64_t offset, uint64_t length, IoResult* result) override;
  // lastError and result's error become code; 0, for the caller's return.
  uint32_t FailTransfer(int32_t code, IoResult* result);
  // A transfer of count bytes done: the result's count and the meter.
  uint32_t Transferred(uint32_t count, uint64_t written, uint64_t read, IoResult* result);
  // The start of BeginUpload, before it changes anything: logs the call and
  // checks what the rest relies on, an open handle (else EBADF) and a part
  // size with the sizes recorded, if any, the same (else EINVAL).
  bool UploadMayBegin(uint64_t desired_size, uint64_t part_size, bool continue_upload, int32_t* err);
  // Records the upload's sizes and takes the path's pending upload id from
  // the table, if any. A resume without one is refused: logged, ENOENT.
  bool TakePendingUpload(uint64_t desired_size, uint64_t part_size, bool continue_upload, int32_t* err);
  // Whether the parts found of a pending upload may be taken over: some
  // when resuming, none when starting afresh, every one of part_size_
  // bytes. A misfit is logged.
  bool ListedPartsFit(bool continue_upload) const;
  // The number of parts of the object being uploaded.
  uint64_t PartsNeeded() const;
  // Whether Flush has an upload to complete: parts 1 to the last all there,
  // since a gap would complete a shorter object. The completion's start is
  // logged.
  bool UploadReadyToComplete() const;
  // The upload is complete: what the handle knew of it and its table entry
  // go.
  void UploadCompleted();
  // The whole object in one PUT, on the open handle.
  bool PutObject(std::span<const uint8_t> data, int32_t* err);
  // Completes the upload of an empty object: the services join no upload
  // of no part, so the object is put empty and the upload aborted. A
  // failure keeps the upload for the next Flush to do both again.
  bool CompleteAsEmptyObject(int32_t* err);
  // The finished DELETE of key, for the caller to judge.
  static std::shared_ptr<S3DeleteObjectRequest> DeleteObject(Connection& connection, const std::string& key);
  // The key of a copy's source: an object of this bucket. Otherwise nullopt
  // with EXDEV recorded: the service copies within the bucket of this
  // handle's credentials, so a source elsewhere would be read from the
  // wrong bucket.
  std::optional<std::string> SourceKeyInBucket(const std::string& source_path);
  // One server-side copy of an object of the bucket onto this object; a
  // failure only in lastError.
  bool CopyObject(Connection& connection, const std::string& source_key);
};

extern template class ObjectFileHandle<S3Credentials>;
extern template class ObjectFileHandle<GSCredentials>;

}  // namespace zuza
