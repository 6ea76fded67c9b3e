#include "files/bencoded_file.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "base/bytevector.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "files/safe_save.h"
#include "platform/thread_record.h"

namespace zuza {

namespace {

// Paths this long or longer are refused.
constexpr size_t kAsyncPathLimit = 8192;

// What the saving thread owns: the path and a copy of the data.
struct AsyncSave {
  std::string path;
  ByteVector data;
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
  std::unique_ptr<AsyncSave> save(static_cast<AsyncSave*>(argument));
  BencEntity scratch;
  SaveFileWithBackup(save->path.c_str(), save->data.data(), save->data.size(), ParsesWhole, &scratch);
  save.reset();
  FinishAsyncSave();
  return 0;
}

}  // namespace

int LoadBencodedFile(const char* path, BencEntity* target) {
  return LoadFileWithFallback(path, ParsesWhole, target);
}

bool SaveFileAsync(const char* path, const void* data, size_t length) {
  if (strlen(path) >= kAsyncPathLimit) return false;
  auto save = std::make_unique<AsyncSave>(AsyncSave{path, ByteVector(data, length)});
  {
    std::lock_guard<std::mutex> lock(g_pending_mutex);
    ++g_pending_saves;
  }
  if (!StartDetachedThread(RunAsyncSave, save.get())) {
    FinishAsyncSave();
    return false;
  }
  // The thread owns it now.
  save.release();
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

}  // namespace zuza
