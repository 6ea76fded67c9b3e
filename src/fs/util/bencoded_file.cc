#include "fs/util/bencoded_file.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fs/util/safe_save.h"
#include "util/vavo_serializer.h"
#include "util/benc_entity.h"
#include "util/bencoding.h"
#include "util/bytevector.h"
#include "util/log.h"
#include "util/posix/thread_record.h"

namespace {

constexpr size_t kAsyncPathArea = 8192;

// The head of one malloc'd block that the saving thread owns; the copy of
// the data follows it.
struct AsyncSave {
  size_t length;
  char path[kAsyncPathArea];

  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// Saves started and not yet finished, so shutdown can wait for them.
std::mutex g_pending_mutex;
std::condition_variable g_pending_done;
int g_pending_saves = 0;

void FinishAsyncSave() {
  std::lock_guard<std::mutex> lock(g_pending_mutex);
  if (--g_pending_saves == 0) g_pending_done.notify_all();
}

bool ParsesWhole(const uint8_t* data, size_t length, void* target) {
  return ParseBencodedWhole(data, length, static_cast<BencEntity*>(target));
}

bool VerifiesSaved(const uint8_t* data, size_t length, void* /*context*/) {
  return VavoSerializer::VerifySaved(data, length);
}

uintptr_t RunAsyncSave(void* argument) {
  auto* save = static_cast<AsyncSave*>(argument);
  BencEntity scratch;
  SaveFileWithBackup(save->path, save->data(), save->length, ParsesWhole, &scratch);
  free(save);
  FinishAsyncSave();
  return 0;
}

}  // namespace

int LoadBencodedFile(const char* path, BencEntity* target) {
  return LoadFileWithFallback(path, ParsesWhole, target);
}

bool SaveFileAsync(const char* path, const void* data, size_t length) {
  size_t path_length = strlen(path);
  if (path_length >= kAsyncPathArea) return false;
  auto* save = static_cast<AsyncSave*>(malloc(sizeof(AsyncSave) + length));
  if (!LOG_ASSERT(save != nullptr)) return false;
  save->length = length;
  memcpy(save->path, path, path_length + 1);
  if (length > 0) memcpy(save->data(), data, length);
  {
    std::lock_guard<std::mutex> lock(g_pending_mutex);
    ++g_pending_saves;
  }
  if (!StartDetachedThread(RunAsyncSave, save)) {
    free(save);
    FinishAsyncSave();
    return false;
  }
  return true;
}

void WaitForAsyncSaves() {
  std::unique_lock<std::mutex> lock(g_pending_mutex);
  g_pending_done.wait(lock, [] { return g_pending_saves == 0; });
}

bool SaveFileAsync(const char* path, const ByteVector& data) {
  return SaveFileAsync(path, data.data(), data.size());
}

bool VavoSerializer::SaveToFile(const char* path) const {
  if (error_ != 0) return false;
  return SaveFileWithBackup(path, data_, static_cast<size_t>(length_), VerifiesSaved, nullptr);
}
