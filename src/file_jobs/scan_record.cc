#include "file_jobs/scan_record.h"

#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "file_jobs/scan_options.h"

namespace zuza {

namespace {

constexpr int32_t kStatusNone = 0;
constexpr int32_t kStatusRunningToo = 4;

uint64_t ReadCount(const BencodedDict& dict, const char* key) {
  return static_cast<uint64_t>(dict.GetInt64(key, 0));
}

}  // namespace

ScanRecord ScanRecord::FromState(const SharedScanState& state) {
  ScanRecord record;
  record.id = state.id;
  record.root = state.root;
  record.user = state.user;
  record.status = state.status.load();
  record.periodic = state.periodic;
  record.start_time = state.start_time;
  record.start_monotonic = state.start_monotonic;
  record.files = state.files.load();
  record.folders = state.folders.load();
  record.streams = state.streams.load();
  record.size = state.bytes.load();
  record.size_indexed = state.hashed_bytes.load();
  record.priority = state.priority;
  return record;
}

ScanRecord ScanRecord::Load(const BencodedDict& dict) {
  ScanRecord record;
  record.id = dict.GetInt("id", 0);
  record.root = dict.GetString("root");
  record.user = dict.GetIntFlag("user", false);
  record.status = dict.GetInt("status", kStatusNone);
  if (record.status == SharedScanState::kRunning) record.status = SharedScanState::kAbandoned;
  record.periodic = dict.GetIntFlag("periodic", false);
  record.start_time = dict.GetInt64("start_time", 0);
  record.duration = dict.GetInt64("duration", 0);
  record.files = ReadCount(dict, "files");
  record.folders = ReadCount(dict, "folders");
  record.streams = ReadCount(dict, "streams");
  record.size = ReadCount(dict, "size");
  record.size_indexed = ReadCount(dict, "size_indexed");
  return record;
}

void ScanRecord::Save(VavoSerializer& out, int64_t now_monotonic) const {
  out.AppendRaw("d");
  out.AppendString("id").AppendInt(id);
  out.AppendString("root").AppendSized(root.data(), static_cast<uint32_t>(root.size()));
  out.AppendString("user").AppendInt(user ? 1 : 0);
  out.AppendString("status").AppendInt(status);
  out.AppendString("periodic").AppendInt(periodic ? 1 : 0);
  out.AppendString("start_time").AppendInt64(start_time);
  if (status != kStatusNone && status != SharedScanState::kAbandoned) {
    const bool running = status == SharedScanState::kRunning || status == kStatusRunningToo;
    out.AppendString("duration").AppendInt64(running ? now_monotonic - start_monotonic : duration);
    out.AppendString("files").AppendUInt64(files);
    out.AppendString("folders").AppendUInt64(folders);
    out.AppendString("streams").AppendUInt64(streams);
    out.AppendString("size").AppendUInt64(size);
    out.AppendString("size_indexed").AppendUInt64(size_indexed);
  }
  out.AppendRaw("e");
}

}  // namespace zuza
