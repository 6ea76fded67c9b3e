#include "logging/logger_fixture.h"

#include <minizip/unzip.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/strfmt.h"
#include "files/fileutil.h"
#include "platform/clock_cache.h"
#include "platform/os_info_posix.h"
#include "program_version.h"
#include "settings/settings_view.h"

namespace zuza {

void LoggerTest::SetUp() {
  CachedWallClockSeconds = 1700000000;
  SetLogSizeMb(0);
  SetLogTtlDays(7);
  logger_ = std::make_unique<LogClass>();
  logger_->SetSettings(SettingsView(settings_));
  previous_writer_ = InstallLogWriter(logger_.get());
}

void LoggerTest::TearDown() {
  InstallLogWriter(previous_writer_);
  WaitForStagingFiles();
  logger_.reset();
}

void LoggerTest::SetLogSizeMb(int64_t megabytes) { settings_.log_size.store(megabytes); }

void LoggerTest::SetLogTtlDays(int32_t days) { settings_.log_ttl.store(days); }

void LoggerTest::OpenLog() {
  logger_->Init(dir_.path());
  ASSERT_TRUE(logger_->Open(dir_.path(), "vavo.log", false));
}

void LoggerTest::WaitForStagingFiles() {
  // Real time: the zip threads do real work.
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::string> staging;
    if (!ListDirectoryMatching(&staging, dir_.path().c_str(), "*.logtozip") || staging.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "staging files left in " << dir_.path();
}

bool ReadZip(const std::string& path, std::vector<ZipEntry>* entries, std::string* global_comment) {
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return false;
  bool ok = true;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) ok = false;
  char comment[256] = {};
  if (ok && unzGetGlobalComment(zip, comment, sizeof comment) < 0) ok = false;
  if (global_comment) *global_comment = comment;
  for (int status = unzGoToFirstFile(zip); ok && status == UNZ_OK; status = unzGoToNextFile(zip)) {
    ZipEntry entry;
    unz_file_info64 info;
    char name[1024] = {};
    char entry_comment[256] = {};
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, entry_comment,
                                sizeof entry_comment) != UNZ_OK ||
        unzOpenCurrentFile(zip) != UNZ_OK) {
      ok = false;
      break;
    }
    entry.name = name;
    entry.comment = entry_comment;
    entry.method = info.compression_method;
    entry.flag = info.flag;
    entry.dos_date = info.dosDate;
    char buffer[65536];
    int n;
    while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) entry.data.append(buffer, n);
    // A bad checksum shows at the close of the entry.
    if (n < 0 || unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
    entries->push_back(entry);
  }
  unzClose(zip);
  return ok;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string ExpectedHeader() {
  OSInfo os;
  return "\xEF\xBB\xBF" +
         FormatString("platform: %s %s %s %s\n", os.sysname.c_str(), os.release.c_str(), os.version.c_str(),
                      os.machine.c_str()) +
         FormatString("version: %d.%d.%d.%d\n", ZUZA_VERSION_MAJOR, ZUZA_VERSION_MINOR, ZUZA_VERSION_PATCH,
                      ZUZA_BUILD_NUMBER);
}

}  // namespace zuza
