#pragma once
// A logger of its own for one test: installed as the LogWriter, with a fresh
// storage folder, a fake clock (wall time 1700000000 in the clock cache) and
// the log_size and log_ttl settings of a record of the test's own. The
// previous writer is put back afterwards.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logging/zklog.h"
#include "settings/settings_values.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace zuza {

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void SetLogSizeMb(int64_t megabytes);
  void SetLogTtlDays(int32_t days);

  std::string LogPath() const { return dir_.Path("vavo.log"); }
  // Init and Open on vavo.log in the storage folder.
  void OpenLog();
  // Waits (bounded) until no staging file is left in the folder, so the zip
  // threads are done with it.
  void WaitForStagingFiles();

  TempDir dir_;
  FakeClock clock_;
  MainSettings settings_;  // outlives logger_, which reads it
  std::unique_ptr<LogClass> logger_;

 private:
  LogWriter* previous_writer_ = nullptr;
};

// The entries of a ZIP file as unzip reads them back.
struct ZipEntry {
  std::string name;
  std::string data;
  unsigned long method = 0;
  unsigned long flag = 0;
  unsigned long dos_date = 0;
  std::string comment;
};
// False when the file is not a readable ZIP archive.
bool ReadZip(const std::string& path, std::vector<ZipEntry>* entries, std::string* global_comment);

// Lines of a text, without their line feeds.
std::vector<std::string> SplitLines(const std::string& text);
// The header block a new log starts with, from the logger's two entries.
std::string ExpectedHeader();

}  // namespace zuza
