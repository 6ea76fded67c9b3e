#include "logging/crash_dump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/no_destructor.h"
#include "logging/crash_handler.h"

namespace zuza {

namespace {

std::atomic<LastCallbackFormatter> g_last_callback_formatter{nullptr};

}  // namespace

CrashHandlerHolder* GetCrashHandlerHolder() {
  static NoDestructor<CrashHandlerHolder> holder;
  return holder.get();
}

void InstallCrashHandler(CrashHandlerHolder* holder) {
  if (holder->handler) return;
  std::string directory = kDefaultCrashDumpDirectory;
  if (directory.back() != '/') directory += '/';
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
  // Made private from the start; an existing one is taken as it is found.
  if (mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    LogLine("Crash dumps are off: can't create %s - %d %s", name.c_str(), error, strerror(error));
    return false;
  }
  struct stat info;
  if (lstat(name.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
      (info.st_mode & 07777) != 0700) {
    LogLine("Crash dumps are off: %s is not a directory of this user with mode 0700", name.c_str());
    return false;
  }
  return true;
}

}  // namespace zuza
