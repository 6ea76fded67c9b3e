#include "files/vavo_handle.h"

#include <cerrno>
#include <utility>

#include "base/log.h"
#include "files/file_ops.h"
#include "files/open_vavo_handle.h"
#include "files/stream_handle.h"
#include "files/thread_io_stats.h"
#include "platform/thread_record.h"

namespace zuza {

VavoHandle::VavoHandle(std::string path) : path(std::move(path)) {}

VavoHandle::~VavoHandle() = default;

void VavoHandle::EnableLocking() {
  if (!lock_) lock_ = std::make_unique<std::recursive_mutex>();
}

std::unique_lock<std::recursive_mutex> VavoHandle::Lock() {
  return lock_ ? std::unique_lock<std::recursive_mutex>(*lock_) : std::unique_lock<std::recursive_mutex>();
}

bool VavoHandle::Fail(int32_t code, int32_t* err) {
  lastError = code;
  if (err) *err = code;
  return false;
}

void VavoHandle::CountIo(uint64_t written, uint64_t read) {
  if (noIoAccounting || (written == 0 && read == 0)) return;
  ThreadIoStatsRegistry::Get().FindOrCreate(CurrentThreadId()).speedMeter.Add(written, read);
}

uint32_t VavoHandle::ReadInto(ByteVector& buffer) {
  if (!LOG_ASSERT(!buffer.empty())) return 0;
  return Read(std::span<uint8_t>(buffer.data(), buffer.size()));
}

std::string VavoHandle::GetName() {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int64_t VavoHandle::GetMTime(IoResult* err) {
  if (err) *err = IoResult{};
  return -1;
}

bool VavoHandle::MakeWritable() {
  return false;
}
bool VavoHandle::OffersMultipartUpload() {
  return false;
}
bool VavoHandle::HasPendingUpload() {
  return false;
}

bool VavoHandle::BeginUpload(uint64_t /*desiredSize*/, uint64_t /*partSize*/, bool /*continueUpload*/,
                             std::string_view /*uploadId*/, int32_t* /*err*/) {
  return true;
}

bool VavoHandle::AbortUpload(int32_t* /*err*/) {
  return false;
}
bool VavoHandle::DiscardPendingUpload(std::string_view /*uploadPath*/) {
  return false;
}
bool VavoHandle::DeleteStreams() {
  return false;
}
bool VavoHandle::Create(bool /*executable*/) {
  return false;
}
bool VavoHandle::ShouldClose() {
  return false;
}
bool VavoHandle::PreallocateAdvanced(uint64_t /*size*/, int32_t* err) {
  return IsOpen() || Fail(EBADF, err);
}
bool VavoHandle::UsesDirectIo() {
  return false;
}
bool VavoHandle::AdvisoryTruncate(uint64_t /*size*/, int32_t* /*err*/) {
  return true;
}

bool VavoHandle::SetTimes(int64_t mtime, int64_t /*ctime*/, int32_t* err) {
  if (SetLinkTimes(path.c_str(), mtime)) return true;
  return Fail(errno, err);
}

bool VavoHandle::SetAttributes(uint32_t /*attributes*/, int32_t* err) {
  return Fail(ENOSYS, err);
}

void VavoHandle::CancelIo() {}

bool VavoHandle::CopyWholeFrom(const std::string& sourcePath, VavoHandleKind sourceKind) {
  auto lock = Lock();
  Open(OpenMode::kNewFile, OpenOptions{});
  if (!IsOpen()) return false;
  std::shared_ptr<VavoHandle> source = OpenVavoHandle(sourcePath, sourceKind);
  bool copied = false;
  if (source) {
    source->Open(OpenMode::kRead, OpenOptions{});
    int64_t size = source->GetSize(nullptr);
    // The buffer is sized by what the source claims: a file larger than any
    // stream is refused before it is read into memory.
    if (size > 0 && static_cast<uint64_t>(size) <= StreamHandle::kMaxStreamSize) {
      ByteVector buffer(static_cast<size_t>(size));
      copied = source->ReadInto(buffer) == buffer.size() &&
               Write(std::span<const uint8_t>(buffer.data(), buffer.size())) != 0 && Flush(nullptr);
    }
  }
  Close();
  return copied;
}

}  // namespace zuza
