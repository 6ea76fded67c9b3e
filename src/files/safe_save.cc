#include "files/safe_save.h"

#include <optional>
#include <string>

#include "files/file_copy.h"
#include "files/file_guard.h"
#include "files/file_ops.h"
#include "platform/whole_file.h"

namespace zuza {

namespace {

std::string NewPathOf(const char* path) {
  return std::string(path) + ".new";
}

std::string OldPathOf(const char* path) {
  return std::string(path) + ".old";
}

// True when the file read back, verified and parsed.
bool ReadVerifyAndParse(const char* path, FileDataParser parser, void* context) {
  if (!IsRegularFile(path)) return false;
  std::optional<ByteVector> data = ReadGuardedFile(path, kNoSizeCap);
  return data && parser(data->data(), data->size(), context);
}

}  // namespace

int LoadGuardedFile(const char* path, FileDataParser parser, void* context) {
  if (!IsRegularFile(path)) return kLoadMissing;
  std::optional<ByteVector> data = ReadGuardedFile(path, kNoSizeCap);
  if (!data) return kLoadUnreadable;
  return parser(data->data(), data->size(), context) ? kLoadOk : kLoadDamaged;
}

int LoadFileWithFallback(const char* path, FileDataParser parser, void* context) {
  if (ReadVerifyAndParse(NewPathOf(path).c_str(), parser, context)) return kLoadOk;
  return LoadGuardedFile(path, parser, context);
}

bool SaveFileWithBackup(const char* path, const void* data, size_t length, FileDataParser parser,
                        void* context) {
  std::string new_path = NewPathOf(path);
  if (!WriteGuardedFile(new_path.c_str(), data, length)) return false;
  if (!ReadVerifyAndParse(new_path.c_str(), parser, context)) return false;
  // A first save has no current file to keep: that move fails and is fine.
  MoveFileReplacing(path, OldPathOf(path).c_str());
  if (!MoveFileReplacing(new_path.c_str(), path)) return false;
  return SyncContainingDirectory(path);
}

}  // namespace zuza
