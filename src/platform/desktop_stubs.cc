// The desktop actions of VavoPlatformAPI (linux_vavo_platform_api.h). The
// daemon has no desktop on Linux: a call that only a desktop could serve is
// reported, the rest give the answers their callers act on.

#include "base/log.h"
#include "base/strfmt.h"
#include "platform/linux_vavo_platform_api.h"

namespace zuza {

namespace VavoPlatformAPI {

void OpenPath(const std::string&, const std::string&) {
  LogAssertFailed(__FILE__, __LINE__);
}

void OpenUrl(const std::string&) {
  LogAssertFailed(__FILE__, __LINE__);
}

void LaunchUrl(const std::string&) {
  LogAssertFailed(__FILE__, __LINE__);
}

void CopyToClipboard(const std::string&) {
  LogAssertFailed(__FILE__, __LINE__);
}

std::string ShowChooseFolderDialog() {
  LogAssertFailed(__FILE__, __LINE__);
  return std::string();
}

std::vector<std::string> ShowChooseFileDialog(const std::string&, bool) {
  LogAssertFailed(__FILE__, __LINE__);
  return {};
}

int OpenSystemPreferences(int) {
  LogAssertFailed(__FILE__, __LINE__);
  return 0;
}

void ShowMessageBox(const std::string&, const std::string& message) {
  PrintFormatted("%S\n", message.c_str());
}

int FolderCreatedHook(const std::string&) {
  return 0;
}

int PrepareFolderHook(const std::string&) {
  return 0;
}

void OtherInstanceHook(pid_t) {}

void OpenDownloadedFile(const std::string&) {}

void PlaceholderSelectedHook(const VavoFileEntry*) {}

bool PlaceholdersUnavailable() {
  return false;
}

int64_t GetUiArchiveStamp() {
  return -1;
}

std::string GetUiArchiveName() {
  return std::string();
}

void* GetDesktopWindow() {
  return nullptr;
}

std::string GetStatisticsKdValue() {
  return std::string();
}

}  // namespace VavoPlatformAPI

uintptr_t MessageBoxThreadBody(void* argument) {
  auto* request = static_cast<MessageBoxRequest*>(argument);
  VavoPlatformAPI::ShowMessageBox(request->title, request->message);
  request->title.clear();
  request->message.clear();
  request->busy.store(false, std::memory_order_release);
  return 0;
}

}  // namespace zuza
