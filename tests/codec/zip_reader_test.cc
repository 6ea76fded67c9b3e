#include "codec/zip_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/data_container.h"
#include "codec/zip_writer.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

// zip/webui.zip was made with the zip command (-X -D): css/app.css and
// locales/en.json deflated, empty.txt and stored.txt stored, in that order.
constexpr char kAppCss[] = "body { margin: 0; color: #333; }\n.header { font-weight: bold; }\n";
constexpr char kStoredText[] = "stored entry text\n";

class ZipReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogMaskSource(&mask_);
    archive_ = ReadFixture("zip/webui.zip");
    ASSERT_FALSE(archive_.empty());
  }
  void TearDown() override { SetLogMaskSource(nullptr); }

  std::shared_ptr<DataContainer> Memory(const std::string& bytes) {
    return std::make_shared<MemoryData>(bytes.data(), bytes.size());
  }

  std::atomic<uint32_t> mask_{0x800};
  std::string archive_;
  CaptureLog log_;
};

TEST_F(ZipReaderTest, ListsEntriesInArchiveOrder) {
  ZipReader reader;
  reader.Open(Memory(archive_));
  EXPECT_EQ(reader.GetError(), 0);
  EXPECT_EQ(reader.GetEntryNames(),
            (std::vector<std::string>{"css/app.css", "locales/en.json", "empty.txt", "stored.txt"}));
}

TEST_F(ZipReaderTest, EntriesAreFoundByExactNameWithOrWithoutLeadingSlash) {
  ZipReader reader;
  reader.Open(Memory(archive_));
  struct Case {
    const char* name;
    bool found;
    std::string contents;
  };
  const Case cases[] = {
      {"css/app.css", true, kAppCss},    {"/css/app.css", true, kAppCss},
      {"stored.txt", true, kStoredText}, {"locales/en.json", true, "{\"hello\": \"Hello\"}\n"},
      {"CSS/app.css", false, ""},        {"css/app.css ", false, ""},
      {"//css/app.css", false, ""},      {"css", false, ""},
  };
  for (const Case& c : cases) {
    ByteVector out(3, 'x');
    EXPECT_EQ(reader.ReadFile(c.name, &out), c.found) << c.name;
    EXPECT_EQ(AsText(out), c.contents) << c.name;
    EXPECT_EQ(reader.GetError(), c.found ? 0 : ZipReader::kEntryNotFound) << c.name;
  }
  EXPECT_TRUE(log_.Contains("ZIP: Can't locate [CSS/app.css] in zip, error -100."));
}

TEST_F(ZipReaderTest, ZeroLengthEntryReadsIntoAnEmptyVector) {
  ZipReader reader;
  reader.Open(Memory(archive_));
  ByteVector out(5, 'x');
  EXPECT_TRUE(reader.ReadFile("empty.txt", &out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(reader.GetError(), 0);
}

TEST_F(ZipReaderTest, EntryFailingItsChecksumIsNotHandedOut) {
  std::string damaged = archive_;
  size_t at = damaged.find(kStoredText);
  ASSERT_NE(at, std::string::npos);
  damaged[at] ^= 0x20;
  ZipReader reader;
  reader.Open(Memory(damaged));
  ASSERT_EQ(reader.GetError(), 0);
  ByteVector out;
  EXPECT_FALSE(reader.ReadFile("stored.txt", &out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(reader.GetError(), ZipReader::kEntryReadFailed);
  EXPECT_TRUE(log_.Contains("ZIP: Can't close [stored.txt] in zip, error -105."));
  EXPECT_TRUE(log_.Contains("ZIP: Read [stored.txt] from zip is empty."));
  // The other entries are still served.
  EXPECT_TRUE(reader.ReadFile("css/app.css", &out));
  EXPECT_EQ(AsText(out), kAppCss);
}

TEST_F(ZipReaderTest, BytesThatAreNoArchiveLeaveTheReaderClosed) {
  for (const std::string& bytes :
       {std::string(), std::string("PK\x05\x06 not a zip"), archive_.substr(0, 200)}) {
    ZipReader reader;
    reader.Open(Memory(bytes));
    EXPECT_EQ(reader.GetError(), ZipReader::kArchiveUnreadable);
    EXPECT_TRUE(reader.GetEntryNames().empty());
    ByteVector out;
    EXPECT_FALSE(reader.ReadFile("css/app.css", &out));
    EXPECT_EQ(reader.GetError(), ZipReader::kEntryNotFound);
  }
  EXPECT_TRUE(log_.Contains("ZIP: Can't get zip's global info."));
  EXPECT_TRUE(log_.Contains("ZIP: Can't locate [css/app.css] in zip, error -102."));
}

class BrokenData : public DataContainer {
 public:
  const uint8_t* Data() const override { return nullptr; }
  uint64_t Size() const override { return 0; }
  int32_t Status() const override { return 7; }
  void Clear() override {}
};

TEST_F(ZipReaderTest, ContainerWithAStatusIsRefusedWithThatStatus) {
  ZipReader reader;
  reader.Open(Memory(archive_));
  reader.Open(std::make_shared<BrokenData>());
  EXPECT_EQ(reader.GetError(), 7);
  EXPECT_TRUE(reader.GetEntryNames().empty());
  EXPECT_TRUE(log_.Contains("ZIP: Data is broken. Error is 7"));
  ByteVector out;
  EXPECT_FALSE(reader.ReadFile("css/app.css", &out));
}

TEST_F(ZipReaderTest, ReopeningReplacesTheArchive) {
  TempDir dir;
  std::string path = dir.Path("other.zip");
  ZipFileWriter writer;
  ASSERT_TRUE(writer.Create(path.c_str(), 0600));
  ASSERT_TRUE(writer.OpenEntry("German!de.txt", -1, false));
  ASSERT_TRUE(writer.Write("Hallo\n", 6));
  ASSERT_TRUE(writer.Finish());
  std::string other = ContentsOf(path);

  ZipReader reader;
  reader.Open(Memory(archive_));
  reader.Open(Memory(other));
  EXPECT_EQ(reader.GetEntryNames(), std::vector<std::string>{"German!de.txt"});
  ByteVector out;
  EXPECT_TRUE(reader.ReadFile("German!de.txt", &out));
  EXPECT_EQ(AsText(out), "Hallo\n");
  EXPECT_FALSE(reader.ReadFile("css/app.css", &out));
}

TEST_F(ZipReaderTest, OneReaderServesSeveralThreads) {
  ZipReader reader;
  reader.Open(Memory(archive_));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&reader, &failures, t] {
      const char* name = t % 2 ? "css/app.css" : "stored.txt";
      const char* expected = t % 2 ? kAppCss : kStoredText;
      for (int i = 0; i < 200; ++i) {
        ByteVector out;
        if (!reader.ReadFile(name, &out) || AsText(out) != expected) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace

}  // namespace zuza
