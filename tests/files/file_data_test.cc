#include "files/file_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/log.h"
#include "codec/zip_reader.h"
#include "platform/whole_file.h"
#include "support/capture_log.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

std::string ContainerText(const DataContainer& data) {
  return data.Data() ? std::string(reinterpret_cast<const char*>(data.Data()), data.Size()) : std::string();
}

TEST(FileData, ReadsAWholeFile) {
  TempDir dir;
  std::string contents(100000, 'x');
  contents[99999] = 'y';
  FileData data(dir.WriteFile("big", contents).c_str(), kNoSizeCap);
  EXPECT_EQ(data.Status(), 0);
  EXPECT_EQ(data.Size(), contents.size());
  EXPECT_EQ(ContainerText(data), contents);
  data.Clear();
  EXPECT_EQ(data.Data(), nullptr);
  EXPECT_EQ(data.Size(), 0u);
}

TEST(FileData, EmptyFileIsUsableButHasNoBytes) {
  TempDir dir;
  FileData data(dir.WriteFile("empty", "").c_str(), kNoSizeCap);
  EXPECT_EQ(data.Status(), 0);
  EXPECT_EQ(data.Data(), nullptr);
  EXPECT_EQ(data.Size(), 0u);
}

TEST(FileData, MissingFileOrDirectoryOrOneOverTheCapIsUnreadable) {
  TempDir dir;
  struct Case {
    std::string path;
    uint64_t cap;
  } cases[] = {
      {dir.Path("missing"), kNoSizeCap},
      {dir.MakeDirs("folder"), kNoSizeCap},
      {dir.WriteFile("ten", "0123456789"), 9},
  };
  for (const Case& c : cases) {
    FileData data(c.path.c_str(), c.cap);
    EXPECT_EQ(data.Status(), FileData::kFileUnreadable) << c.path;
    EXPECT_EQ(data.Data(), nullptr) << c.path;
    EXPECT_EQ(data.Size(), 0u) << c.path;
  }
  EXPECT_EQ(FileData(dir.Path("ten").c_str(), 10).Size(), 10u);
}

TEST(FileData, TakesOverAByteVector) {
  ByteVector bytes("abc", 3);
  FileData data(std::move(bytes));
  EXPECT_EQ(data.Status(), 0);
  EXPECT_EQ(ContainerText(data), "abc");
  FileData empty{ByteVector()};
  EXPECT_EQ(empty.Status(), FileData::kEmptyVector);
  EXPECT_EQ(empty.Data(), nullptr);
}

class FileDataZipTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogMaskSource(&mask_); }
  void TearDown() override { SetLogMaskSource(nullptr); }

  std::atomic<uint32_t> mask_{0x800};
  CaptureLog log_;
};

TEST_F(FileDataZipTest, ZipReaderReadsAnArchiveFile) {
  ZipReader reader;
  reader.Open(std::make_shared<FileData>(FixturePath("zip/webui.zip").c_str(), kNoSizeCap));
  EXPECT_EQ(reader.GetError(), 0);
  ByteVector out;
  EXPECT_TRUE(reader.ReadFile("/stored.txt", &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "stored entry text\n");
}

TEST_F(FileDataZipTest, ZipReaderRefusesAMissingFile) {
  TempDir dir;
  ZipReader reader;
  reader.Open(std::make_shared<FileData>(dir.Path("missing.zip").c_str(), kNoSizeCap));
  EXPECT_EQ(reader.GetError(), 2);
  EXPECT_TRUE(log_.Contains("ZIP: Data is broken. Error is 2"));
}

}  // namespace

}  // namespace zuza
