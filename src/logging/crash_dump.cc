#include "logging/crash_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "logging/crash_handler.h"
#include "util/posix/util_posix.h"

namespace {

std::atomic<LastCallbackFormatter> g_last_callback_formatter{nullptr};

}  // namespace

CrashHandlerHolder* GetCrashHandlerHolder() {
  static CrashHandlerHolder* holder = new CrashHandlerHolder;
  return holder;
}

void InstallCrashHandler(CrashHandlerHolder* holder) {
  if (holder->handler) return;
  std::string directory = kDefaultCrashDumpDirectory;
  if (directory.back() != '/') directory += '/';
  CreateDirectoryRecursive(directory.c_str());
  if (!SecureDumpDirectory(directory.c_str())) directory.clear();
  holder->handler = new ExceptionHandler(directory.c_str(), CrashDumpFilter, holder);
}

void SetCrashDumpDirectory(CrashHandlerHolder* holder, const char* directory) {
  if (holder->handler) holder->handler->SetDumpDirectory(directory);
}

bool CrashDumpFilter(void* context) {
  LastCallbackFormatter formatter = g_last_callback_formatter.load();
  const char* text = formatter ? formatter() : "";
  size_t length = strlen(text);
  ExceptionHandler* handler = static_cast<CrashHandlerHolder*>(context)->handler;
  if (length > 0 && handler) handler->RegisterAppMemory(text, length);
  return true;
}

void SetLastCallbackFormatter(LastCallbackFormatter formatter) {
  g_last_callback_formatter.store(formatter);
}

bool SecureDumpDirectory(const char* path) {
  // With its trailing "/" a link would be followed.
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  struct stat link_info;
  if (lstat(name.c_str(), &link_info) != 0 || !S_ISDIR(link_info.st_mode) || link_info.st_uid != geteuid())
    return false;
  if ((link_info.st_mode & 077) == 0) return true;
  // Narrowed through a descriptor of the very directory checked above.
  int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  bool same =
      fstat(fd, &opened) == 0 && opened.st_dev == link_info.st_dev && opened.st_ino == link_info.st_ino;
  bool narrowed = same && fchmod(fd, 0700) == 0;
  close(fd);
  return narrowed;
}
