#include "files/safe_save.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "base/log.h"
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

std::string DamagedPathOf(const char* path) {
  return std::string(path) + ".damaged";
}

// True when the file read back, verified and parsed.
bool ReadVerifyAndParse(const char* path, FileDataParser parser, void* context) {
  if (!IsRegularFile(path)) return false;
  std::optional<ByteVector> data = ReadGuardedFile(path, kStateFileSizeCap);
  return data && parser(data->data(), data->size(), context);
}

// Whether something is at the path that no load can use: not a regular file,
// or one that does not read or verify. The caller's parser is not asked: it
// would overwrite what a copy already loaded into its context.
bool IsUnusableEntry(const char* path) {
  if (IsPathMissing(path)) return false;
  return !IsRegularFile(path) || !ReadGuardedFile(path, kStateFileSizeCap);
}

// Moves the damaged file out of the way of saves, keeping its bytes for a look.
// A link in a state file's place is never followed: it is kept aside too.
void KeepDamaged(const char* path) {
  const std::string damaged = DamagedPathOf(path);
  const char* what = IsSymlinkPath(path) ? "is a link, not followed" : "is damaged";
  if (std::rename(path, damaged.c_str()) == 0) {
    LogLine("%s %s, kept as %s", path, what, damaged.c_str());
  } else {
    LogLine("%s %s and could not be renamed to %s: %s", path, what, damaged.c_str(), strerror(errno));
  }
}

}  // namespace

int LoadGuardedFile(const char* path, FileDataParser parser, void* context) {
  if (!IsRegularFile(path)) return kLoadMissing;
  std::optional<ByteVector> data = ReadGuardedFile(path, kStateFileSizeCap);
  if (!data) return kLoadUnreadable;
  return parser(data->data(), data->size(), context) ? kLoadOk : kLoadDamaged;
}

int LoadFileWithFallback(const char* path, FileDataParser parser, void* context) {
  const std::string new_path = NewPathOf(path);
  if (ReadVerifyAndParse(new_path.c_str(), parser, context)) {
    if (IsUnusableEntry(path)) KeepDamaged(path);
    LogLine("Loaded %s, the copy an interrupted save left", new_path.c_str());
    return kLoadOk;
  }
  const int code = LoadGuardedFile(path, parser, context);
  if (code == kLoadOk) return kLoadOk;
  if (code != kLoadMissing || !IsPathMissing(path)) KeepDamaged(path);
  const std::string old_path = OldPathOf(path);
  if (ReadVerifyAndParse(old_path.c_str(), parser, context)) {
    LogLine("Loaded %s in place of %s", old_path.c_str(), path);
    return kLoadOk;
  }
  return code;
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
