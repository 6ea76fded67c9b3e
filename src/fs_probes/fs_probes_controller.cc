#include "fs_probes/fs_probes_controller.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/bytevector.h"
#include "base/cloud_path.h"
#include "base/log.h"
#include "base/path_text.h"
#include "base/random_generator.h"
#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "diskio/async_file_handle.h"
#include "diskio/async_io.h"
#include "files/cloud_storage_providers.h"
#include "files/file_ops.h"
#include "files/open_vavo_handle.h"
#include "files/path_vector.h"
#include "files/vavo_file_info.h"
#include "platform/event_object.h"

namespace zuza {

namespace {

constexpr uint32_t kLogCategory = 2;
constexpr char kProbeStreamName[] = "user.QuorvikVavo.test_stream";
constexpr char kProbeStreamData[] = "testdata";
constexpr size_t kProbeStreamSize = sizeof(kProbeStreamData) - 1;
// The mtime probe writes times from here on, one second further each step.
constexpr int64_t kFirstProbeTime = 1000000001;
constexpr int64_t kLastProbeTime = 1000000127;

// The keys in the order they are saved.
constexpr char kKeyFinalPath[] = "get_final_path_by_handle_api";
constexpr char kKeyOpenCreateNew[] = "open_create_new_api";
constexpr char kKeyStreams[] = "alternate_data_streams";
constexpr char kKeyAsyncIo[] = "async_io";
constexpr char kKeyMtime[] = "mtime_resolution";

constexpr size_t kAsyncProbeSize = 32;
// A completion may take long on a busy disk; the wait goes on past it.
constexpr uint32_t kAsyncWaitMs = 60 * 1000;

// Wakes the probe when a request completes.
class MyAsyncIO final : public AsyncIO {
 public:
  void OnRequestIssued(uintptr_t, int, CompletionRoutine) override {}
  void OnRequestCompleted(uintptr_t) override { SetEventObject(completed_); }

  void WaitCompletion() {
    while (WaitEventObject(completed_, kAsyncWaitMs) != WaitResult::kSignalled) {
    }
  }

 private:
  EventObject completed_ = CreateEventObject(EventReset::kAutomatic, false);
};

void LoadFlag(const BencodedDict& dict, const char* key, FSProbesController::Result<bool>* result) {
  if (dict.Find(key) != nullptr) result->Record(dict.GetInt(key) != 0);
}

void SaveFlag(VavoSerializer* out, const char* key, const FSProbesController::Result<bool>& result) {
  if (const std::optional<bool> value = result.Get()) out->AppendString(key).AppendInt(*value ? 1 : 0);
}

}  // namespace

void FSProbesController::Init(std::shared_ptr<TransferSettings> folderSettings, std::string folderPath,
                              char pathSeparator, const BencodedDict& saved, std::string folderLogName) {
  settings = std::move(folderSettings);
  path = std::move(folderPath);
  separator = pathSeparator;
  logName = std::move(folderLogName);
  const BencodedDict* probes = saved.GetDictConst("fs_probes");
  if (probes == nullptr) return;
  LoadFlag(*probes, kKeyFinalPath, &finalPathByHandleApi);
  LoadFlag(*probes, kKeyOpenCreateNew, &openCreateNewApi);
  LoadFlag(*probes, kKeyStreams, &alternateDataStreams);
  LoadFlag(*probes, kKeyAsyncIo, &asyncIoSupported);
  if (probes->Find(kKeyMtime) != nullptr) mtimeResolution.Record(probes->GetInt(kKeyMtime));
}

void FSProbesController::SetPath(std::string folderPath, char pathSeparator) {
  path = std::move(folderPath);
  separator = pathSeparator;
}

void FSProbesController::Save(VavoSerializer* out) const {
  out->AppendString("fs_probes").AppendRaw("d");
  SaveFlag(out, kKeyFinalPath, finalPathByHandleApi);
  SaveFlag(out, kKeyOpenCreateNew, openCreateNewApi);
  SaveFlag(out, kKeyStreams, alternateDataStreams);
  SaveFlag(out, kKeyAsyncIo, asyncIoSupported);
  if (const std::optional<int32_t> resolution = mtimeResolution.Get()) {
    out->AppendString(kKeyMtime).AppendInt(*resolution);
  }
  out->AppendRaw("e");
}

std::string FSProbesController::ProbePath() const {
  return JoinPathComponents({path, probeFileName}, '/');
}

void FSProbesController::TakeProbes() {
  started.store(true, std::memory_order_release);
  const VavoFileInfo info = GetVavoFileInfo(path, 0);
  if (!info.Exists()) {
    LogMasked(kLogCategory, "FC[%s]: skip fs probes, path \"%s\" does not exist", logName.c_str(),
              path.c_str());
    return;
  }
  if (!info.IsDirectory()) {
    const PathVector components(path, separator);
    if (components.tokens.size() >= 2) path = components.GetParentPath();
  }
  LogMasked(kLogCategory, "FC[%s]: will take fs probes in path \"%s\"", logName.c_str(), path.c_str());
  const bool cloud = IsCloudPath(path);
  if (!cloud && !openCreateNewApi.IsTaken()) TakeOpenCreateNewProbe();
  if (!cloud && !alternateDataStreams.IsTaken()) TakeStreamProbe();
  if (!cloud && !asyncIoSupported.IsTaken()) TakeAsyncIOProbe();
  if (!mtimeResolution.IsTaken()) TakeMtimeProbe();
  // Whatever a probe left behind; a missing file is no failure.
  if (!cloud) DeleteFile(ProbePath().c_str());
}

void FSProbesController::TakeOpenCreateNewProbe() {
  const std::string probePath = ProbePath();
  if (!IsPathMissing(probePath.c_str())) {
    LogMasked(kLogCategory,
              "FC[%s]: found supposedly unexisting file while trying to take o_excl fs probe on path: \"%s\"",
              logName.c_str(), probePath.c_str());
    if (!DeleteFile(probePath.c_str())) {
      LogMasked(kLogCategory, "FC[%s]: unable to remove file to take o_excl fs probe", logName.c_str());
      return;
    }
  }
  bool passed = true;
  {
    const std::shared_ptr<VavoHandle> handle = OpenVavoHandle(probePath, VavoHandleKind::kFile);
    if (!handle->Open(OpenMode::kCreateExclusive, {}) && handle->lastError.load() == EEXIST) {
      passed = false;
      LogMasked(
          kLogCategory,
          "FC[%s]: unable to open handle %d, error %u, while trying to take o_excl fs probe on path: %s",
          logName.c_str(), 0, static_cast<unsigned>(EEXIST), probePath.c_str());
      if (!IsPathMissing(probePath.c_str())) {
        LogMasked(
            kLogCategory,
            "FC[%s]: found file which shouldn't be created, while trying to take o_excl fs probe on path: %s",
            logName.c_str(), probePath.c_str());
      }
    }
  }
  LogMasked(kLogCategory, passed ? "FC[%s]: o_excl fs probe passed" : "FC[%s]: o_excl fs probe failed",
            logName.c_str());
  openCreateNewApi.Record(passed);
  if (!DeleteFile(probePath.c_str())) {
    LogMasked(kLogCategory, "FC[%s]: unable to remove file after taking o_excl fs probe", logName.c_str());
  }
}

void FSProbesController::TakeStreamProbe() {
  const std::string probePath = path + separator + probeFileName;
  const std::shared_ptr<VavoHandle> file = OpenVavoHandle(probePath, VavoHandleKind::kFile);
  if (!file->Create(false)) {
    LogMasked(kLogCategory, "FC[%s]: unable to create file to take stream probe, error - %d", logName.c_str(),
              file->lastError.load());
    return;
  }
  alternateDataStreams.Record(false);
  {
    const std::shared_ptr<VavoHandle> stream =
        OpenVavoHandle(probePath + separator + kProbeStreamName, VavoHandleKind::kStream);
    if (!stream->Open(OpenMode::kNewFile, {})) {
      LogMasked(kLogCategory, "FC[%s]: unable to open stream handle to take stream probe, error - %d",
                logName.c_str(), stream->lastError.load());
      DeleteFile(probePath.c_str());
      return;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(kProbeStreamData);
    if (stream->Write({data, kProbeStreamSize}) != kProbeStreamSize) {
      LogMasked(kLogCategory, "FC[%s]: unable to write to stream while taking stream probe, error - %d",
                logName.c_str(), stream->lastError.load());
      stream->Close();
      DeleteFile(probePath.c_str());
      return;
    }
    // Close would store the attribute too but forgets a failure; Flush tells it.
    int32_t error = 0;
    if (!stream->Flush(&error)) {
      LogMasked(kLogCategory, "FC[%s]: unable to flush stream buffer while taking stream probe, error - %d",
                logName.c_str(), error);
      stream->Close();
      DeleteFile(probePath.c_str());
      return;
    }
    stream->Close();
  }
  VavoFileInfo info = GetVavoFileInfo(probePath, 1);
  if (!info.LoadExtendedAttributes()) {
    LogMasked(kLogCategory, "FC[%s]: unable to list file streams while taking stream probe, error - %d",
              logName.c_str(), info.GetError());
    DeleteFile(probePath.c_str());
    return;
  }
  bool found = false;
  for (const FileExtendedAttribute& attribute : info.GetExtendedAttributes()) {
    if (attribute.name == kProbeStreamName && attribute.size == static_cast<int64_t>(kProbeStreamSize))
      found = true;
  }
  DeleteFile(probePath.c_str());
  if (!found) {
    LogMasked(kLogCategory, "FC[%s]: unable to find probe stream, marking streams as unsupported",
              logName.c_str());
    return;
  }
  LogMasked(kLogCategory, "FC[%s]: stream probe taken, alternate streams (xattrs) supported",
            logName.c_str());
  alternateDataStreams.Record(true);
}

void FSProbesController::TakeAsyncIOProbe() {
  const std::string probePath = ProbePath();
  MyAsyncIO context;
  ByteVector written(kAsyncProbeSize);
  RandomFill(written);
  {
    AsyncFileHandle handle(probePath, context);
    if (!handle.Open(OpenMode::kNewFile, {})) {
      LogMasked(kLogCategory, "FC[%s]: async_io open (write) failed - %d", logName.c_str(),
                handle.lastError.load());
      return;
    }
    // Every request completes, a refused one too, so the wait always ends.
    IoResult result;
    const uint32_t error = handle.WriteAt(written, 0, &result);
    context.WaitCompletion();
    if (error != 0) {
      LogMasked(kLogCategory, "FC[%s]: async_io write failed - %d", logName.c_str(), static_cast<int>(error));
      asyncIoSupported.Record(false);
      return;
    }
    if (result.error != 0) {
      LogMasked(kLogCategory, "FC[%s]: async_io write failed 2 - %d", logName.c_str(), result.error);
      asyncIoSupported.Record(false);
      return;
    }
    if (result.bytes != kAsyncProbeSize) {
      LogMasked(kLogCategory, "FC[%s]: async_io write failed, written %u of %z bytes", logName.c_str(),
                result.bytes, static_cast<uint64_t>(kAsyncProbeSize));
      asyncIoSupported.Record(false);
      return;
    }
  }
  AsyncFileHandle handle(probePath, context);
  if (!handle.Open(OpenMode::kRead, {})) {
    LogMasked(kLogCategory, "FC[%s]: async_io open (read) failed - %d", logName.c_str(),
              handle.lastError.load());
    return;
  }
  ByteVector read(kAsyncProbeSize);
  IoResult result;
  const uint32_t error = handle.ReadAt(read, 0, &result);
  context.WaitCompletion();
  if (error != 0) {
    LogMasked(kLogCategory, "FC[%s]: async_io read failed - %d", logName.c_str(), static_cast<int>(error));
  } else if (result.error != 0) {
    LogMasked(kLogCategory, "FC[%s]: async_io read failed 2 - %d", logName.c_str(), result.error);
  } else if (result.bytes != kAsyncProbeSize) {
    LogMasked(kLogCategory, "FC[%s]: async_io read failed, read %u of %z bytes", logName.c_str(),
              result.bytes, static_cast<uint64_t>(kAsyncProbeSize));
  } else if (!(read == written)) {
    LogMasked(kLogCategory, "FC[%s]: async_io read failed, data mismatch, %O != %O", logName.c_str(),
              static_cast<const StringSerializable*>(&read),
              static_cast<const StringSerializable*>(&written));
  } else {
    LogMasked(kLogCategory, "FC[%s]: async_io probe taken successfully", logName.c_str());
    asyncIoSupported.Record(true);
    return;
  }
  asyncIoSupported.Record(false);
}

void FSProbesController::TakeMtimeProbe() {
  if (IsCloudPath(path)) {
    // Servers that speak S3 other than the public service may keep times on
    // a 2-second grid, which allows a difference of 1 second.
    if (ParseCloudPath(path).provider != "s3") return;
    const CloudStorageProvider row = FindCloudStorageProvider(path);
    if (!row.customEndpoint) return;
    if (const std::optional<std::string> endpoint = row.customEndpoint(path)) {
      LogMasked(kLogCategory, "FC[%s]: set mtime resolution to 2 for non-default s3 endpoint %S", logName.c_str(),
                endpoint->c_str());
      mtimeResolution.Record(1);
    }
    return;
  }
  const std::string probePath = ProbePath();
  const std::shared_ptr<VavoHandle> file = OpenVavoHandle(probePath, VavoHandleKind::kFile);
  if (!file->Create(false)) {
    LogMasked(kLogCategory, "FC[%s]: unable to create file to take mtime probe, error - %d", logName.c_str(),
              file->lastError.load());
    return;
  }
  for (int64_t t = kFirstProbeTime;; ++t) {
    // A time that cannot be read back counts as a failed write: a made-up
    // reading would record a resolution of a billion seconds.
    std::optional<int64_t> actual;
    if (SetFileTimes(probePath.c_str(), t)) actual = GetFileMTime(probePath.c_str());
    if (!actual) {
      LogMasked(kLogCategory, "FC[%s]: Failed to check modification time resolution  - %d", logName.c_str(),
                GetLastErrorCode());
      mtimeResolution.Record(0);
      break;
    }
    const int64_t read = *actual;
    if (read == t) break;
    const int32_t current = mtimeResolution.Get().value_or(0);
    LogMasked(kLogCategory, "FC[%s]: mtime probe step, res = %u, actual_mtime = %u, expected_mtime = %u",
              logName.c_str(), static_cast<uint32_t>(current), static_cast<uint32_t>(read),
              static_cast<uint32_t>(t));
    mtimeResolution.Record(static_cast<int32_t>(std::max<int64_t>(current, std::llabs(t - read))));
    if (t == kLastProbeTime) {
      mtimeResolution.Record(0);
      break;
    }
  }
  DeleteFile(probePath.c_str());
}

}  // namespace zuza
