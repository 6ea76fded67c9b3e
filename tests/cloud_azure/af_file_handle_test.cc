// The Azure Files file handle against the share stand-in: when a missing
// file is created and with what length, how writes past the end extend the
// file first, the open modes, reads the service answers short or long,
// copies within the share only, and deleting a read-only file.

#include "cloud_azure/af_file_handle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "azure_files_fixture.h"
#include "cloud_azure/af_file_requests.h"
#include "cloud_azure/azure_credentials.h"

namespace zuza::azure_files_test {
namespace {

class AfFileHandleTest : public AzureFilesTest {
 protected:
  void SetUp() override {
    AzureFilesTest::SetUp();
    SetAzureFilesCredentials(Credentials());
  }

  // What went to the service since the last call: "METHOD target".
  std::vector<std::string> Sent() {
    std::vector<std::string> all = AzureFilesTest::Sent();
    std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return lines;
  }

  static std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  }

  size_t seen_ = 0;
};

const OpenOptions kOptions;

TEST_F(AfFileHandleTest, AMissingFileIsCreatedAtItsFirstWriteWithTheWrittenLength) {
  AfFileHandle handle("cloud://af/acct/share/new.bin");
  ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
  EXPECT_TRUE(handle.IsOpen());
  EXPECT_EQ(Sent(), std::vector<std::string>{"HEAD /acct/share/new.bin"});
  EXPECT_FALSE(share_.Find("new.bin"));

  IoResult result;
  EXPECT_EQ(handle.WriteAt(Bytes("0123456789"), 0, &result), 10u);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.bytes, 10u);
  EXPECT_EQ(handle.GetSize(nullptr), 10);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"PUT /acct/share/new.bin", "PUT /acct/share/new.bin?comp=range"}));
  const std::vector<StandInRequest> all = Requests();
  const StandInRequest& create = all[all.size() - 2];
  EXPECT_EQ(create.Header("x-ms-content-length"), "10");
  EXPECT_EQ(create.Header("x-ms-type"), "file");
  EXPECT_EQ(create.Header("x-ms-file-permission"), "inherit");
  EXPECT_EQ(create.Header("x-ms-file-attributes"), "None");
  EXPECT_EQ(create.Header("x-ms-file-creation-time"), "now");
  EXPECT_EQ(create.Header("x-ms-file-last-write-time"), "now");
  EXPECT_EQ(all.back().Header("Range"), "bytes=0-9");
  EXPECT_EQ(share_.Find("new.bin")->data, "0123456789");

  // Writes inside the length are ranges alone; one past it extends first.
  EXPECT_EQ(handle.WriteAt(Bytes("ab"), 3, nullptr), 2u);
  EXPECT_EQ(Sent(), std::vector<std::string>{"PUT /acct/share/new.bin?comp=range"});
  EXPECT_EQ(handle.WriteAt(Bytes("xyz"), 9, nullptr), 3u);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"PUT /acct/share/new.bin?comp=properties",
                                                "PUT /acct/share/new.bin?comp=range"}));
  EXPECT_EQ(share_.Find("new.bin")->data, "012ab5678xyz");
  EXPECT_EQ(handle.GetSize(nullptr), 12);
  handle.Close();
  EXPECT_FALSE(handle.IsOpen());
  EXPECT_TRUE(Sent().empty());
}

TEST_F(AfFileHandleTest, OpenModesOnMissingAndExistingFiles) {
  struct Case {
    OpenMode mode;
    bool exists;
    bool opens;
    int32_t error;
    // After Close: the file's bytes, or nullopt when there is none.
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {OpenMode::kRead, false, false, ENOENT, std::nullopt},
      {OpenMode::kReadWriteExisting, false, false, ENOENT, std::nullopt},
      {OpenMode::kCreateExclusive, true, false, EEXIST, "hello"},
      {OpenMode::kCreateExclusive, false, true, 0, ""},
      {OpenMode::kNewFile, false, true, 0, ""},
      {OpenMode::kNewFile, true, true, 0, ""},
      {OpenMode::kAppend, false, true, 0, ""},
      {OpenMode::kRead, true, true, 0, "hello"},
      {OpenMode::kReadWrite, true, true, 0, "hello"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "f" + std::to_string(n++);
    if (c.exists) share_.PutFile(name, "hello");
    {
      AfFileHandle handle("cloud://af/acct/share/" + name);
      EXPECT_EQ(handle.Open(c.mode, kOptions), c.opens) << name;
      EXPECT_EQ(handle.lastError, c.error) << name;
      EXPECT_EQ(handle.GetSize(nullptr), c.opens && c.exists && c.mode != OpenMode::kNewFile ? 5 : 0) << name;
      handle.Close();
      EXPECT_EQ(handle.lastError, 0) << name;
    }
    const std::optional<AzureFilesStandIn::Node> file = share_.Find(name);
    EXPECT_EQ(file ? std::optional<std::string>(file->data) : std::nullopt, c.after) << name;
  }
}

TEST_F(AfFileHandleTest, AppendStartsAtTheEndAndExtendsBeforeWriting) {
  share_.PutFile("log", std::string(100, 'a'));
  AfFileHandle handle("cloud://af/acct/share/log");
  ASSERT_TRUE(handle.Open(OpenMode::kAppend, kOptions));
  Sent();
  EXPECT_EQ(handle.Write(Bytes("bbbbb")), 5u);
  const std::vector<StandInRequest> all = Requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].target, "/acct/share/log?comp=properties");
  EXPECT_EQ(all[1].Header("x-ms-content-length"), "105");
  EXPECT_EQ(all[1].Header("x-ms-file-attributes"), "preserve");
  EXPECT_EQ(all[2].Header("Range"), "bytes=100-104");
  EXPECT_EQ(share_.Find("log")->data, std::string(100, 'a') + "bbbbb");
  EXPECT_EQ(handle.GetSize(nullptr), 105);
}

TEST_F(AfFileHandleTest, FailedRequestsLeaveTheKnownLengthAsTheServiceHasIt) {
  share_.PutFile("f", "12345");
  AfFileHandle handle("cloud://af/acct/share/f");
  ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
  const auto refuse = [this](const char* comp) {
    share_.server().AddFault({StandInFault::Kind::kStatus, 403, "", [comp](const StandInRequest& request) {
                                return request.Query("comp") == std::string(comp);
                              }});
  };
  refuse("properties");
  int32_t err = 0;
  EXPECT_FALSE(handle.Truncate(2, &err));
  EXPECT_EQ(err, 403);
  EXPECT_EQ(handle.GetSize(nullptr), 5);
  EXPECT_EQ(share_.Find("f")->data, "12345");

  // The write failed after the file was extended: the length stays extended.
  refuse("range");
  IoResult result;
  EXPECT_EQ(handle.WriteAt(Bytes("xy"), 6, &result), 0u);
  EXPECT_EQ(result.error, 403);
  EXPECT_EQ(handle.GetSize(nullptr), 8);
  EXPECT_EQ(share_.Find("f")->data.size(), 8u);

  refuse("properties");
  EXPECT_EQ(handle.WriteAt(Bytes("z"), 20, &result), 0u);
  EXPECT_EQ(result.error, 403);
  EXPECT_EQ(handle.GetSize(nullptr), 8);
}

TEST_F(AfFileHandleTest, WritingAReadOnlyHandleIsRefusedWithoutARequest) {
  share_.PutFile("r", "hello");
  AfFileHandle handle("cloud://af/acct/share/r");
  ASSERT_TRUE(handle.Open(OpenMode::kRead, kOptions));
  Sent();
  IoResult result;
  EXPECT_EQ(handle.WriteAt(Bytes("x"), 0, &result), 0u);
  EXPECT_EQ(result.error, EACCES);
  EXPECT_EQ(handle.lastError, EACCES);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(share_.Find("r")->data, "hello");
}

TEST_F(AfFileHandleTest, PreallocatingAPendingFileCreatesItAtThatLength) {
  AfFileHandle handle("cloud://af/acct/share/big");
  ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
  Sent();
  ASSERT_TRUE(handle.AdvisoryTruncate(1000, nullptr));
  EXPECT_EQ(Sent(), std::vector<std::string>{"PUT /acct/share/big"});
  EXPECT_EQ(Requests().back().Header("x-ms-content-length"), "1000");
  EXPECT_EQ(handle.WriteAt(Bytes("tail"), 996, nullptr), 4u);
  EXPECT_EQ(Sent(), std::vector<std::string>{"PUT /acct/share/big?comp=range"});
  EXPECT_EQ(share_.Find("big")->data, std::string(996, '\0') + "tail");
}

TEST_F(AfFileHandleTest, ReadsTakeWhatTheServiceSendsButNeverMoreThanAsked) {
  share_.PutFile("data", "0123456789");
  AfFileHandle handle("cloud://af/acct/share/data");
  ASSERT_TRUE(handle.Open(OpenMode::kRead, kOptions));
  Sent();
  std::vector<uint8_t> buffer(4, '.');
  IoResult result;
  EXPECT_EQ(handle.ReadAt(buffer, 2, &result), 4u);
  EXPECT_EQ(result.bytes, 4u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "2345");
  EXPECT_EQ(Requests().back().Header("Range"), "bytes=2-5");

  // The handle's own position.
  ASSERT_TRUE(handle.Seek(8));
  std::fill(buffer.begin(), buffer.end(), '.');
  EXPECT_EQ(handle.Read(buffer), 2u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "89..");
  Sent();

  // A short answer is a short read; a longer one than asked is refused
  // whole, the buffer untouched.
  share_.server().AddFault({StandInFault::Kind::kStatus, 206, "ab", nullptr});
  std::fill(buffer.begin(), buffer.end(), '.');
  EXPECT_EQ(handle.ReadAt(buffer, 0, &result), 2u);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.bytes, 2u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "ab..");
  share_.server().AddFault({StandInFault::Kind::kStatus, 206, "abcdefgh", nullptr});
  std::fill(buffer.begin(), buffer.end(), '.');
  EXPECT_EQ(handle.ReadAt(buffer, 0, &result), 0u);
  EXPECT_EQ(result.error, EIO);
  EXPECT_EQ(result.bytes, 0u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "....");
  EXPECT_EQ(Sent().size(), 2u);

  // Nothing asked, nothing sent: without a range the service would send the
  // whole file.
  EXPECT_EQ(handle.ReadAt(std::span<uint8_t>(), 0, &result), 0u);
  EXPECT_EQ(result.error, 0);
  EXPECT_TRUE(Sent().empty());

  // A failed read reports the service's error.
  share_.server().AddFault({StandInFault::Kind::kStatus, 403, "", nullptr});
  EXPECT_EQ(handle.ReadAt(buffer, 0, &result), 0u);
  EXPECT_EQ(result.error, 403);
}

TEST_F(AfFileHandleTest, CopiesOnlyFromTheSameShare) {
  share_.PutFile("src", "payload");
  share_.PutFile("dst", "old");
  AfFileHandle handle("cloud://af/acct/share/dst");
  for (const char* elsewhere : {"cloud://af/acct/other/src", "cloud://af/other/share/src"}) {
    EXPECT_FALSE(handle.CopyFrom(elsewhere, VavoHandleKind::kFile)) << elsewhere;
    EXPECT_EQ(handle.lastError, EXDEV) << elsewhere;
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(handle.CopyFrom("cloud://af/acct/share/src", VavoHandleKind::kFile));
  EXPECT_EQ(Sent(), std::vector<std::string>{"PUT /acct/share/dst"});
  EXPECT_EQ(share_.Find("dst")->data, "payload");
  EXPECT_FALSE(handle.CopyFrom("cloud://af/acct/share/gone", VavoHandleKind::kFile));
  EXPECT_EQ(handle.lastError, ENOENT);
}

TEST_F(AfFileHandleTest, DeletingAReadOnlyFileClearsTheAttributeFirst) {
  share_.PutFile("ro", "x", "ReadOnly | Archive");
  AfFileHandle handle("cloud://af/acct/share/ro");
  int32_t err = 0;
  ASSERT_TRUE(handle.Delete(false, &err));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"DELETE /acct/share/ro", "HEAD /acct/share/ro",
                                                "PUT /acct/share/ro?comp=properties", "DELETE /acct/share/ro"}));
  EXPECT_EQ(Requests()[2].Header("x-ms-file-attributes"), "Archive");
  EXPECT_FALSE(share_.Find("ro"));

  // A missing file fails; a pending one is dropped without a request.
  EXPECT_FALSE(handle.Delete(false, &err));
  EXPECT_EQ(err, ENOENT);
  Sent();
  ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
  EXPECT_TRUE(handle.Delete(false, &err));
  handle.Close();
  EXPECT_EQ(Sent(), std::vector<std::string>{"HEAD /acct/share/ro"});
  EXPECT_FALSE(share_.Find("ro"));
}

TEST_F(AfFileHandleTest, TimesAndAttributesCreateAPendingFileAndKeepWhatTheyDoNotSet) {
  AfFileHandle handle("cloud://af/acct/share/t");
  ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
  Sent();
  ASSERT_TRUE(handle.SetTimes(86400, -1, nullptr));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"PUT /acct/share/t", "PUT /acct/share/t?comp=properties"}));
  const StandInRequest times = Requests().back();
  EXPECT_EQ(times.Header("x-ms-file-last-write-time"), "1970-01-02T00:00:00.0000000Z");
  EXPECT_EQ(times.Header("x-ms-file-creation-time"), "preserve");
  EXPECT_EQ(times.Header("x-ms-file-attributes"), "preserve");
  EXPECT_EQ(times.Header("x-ms-content-length"), std::nullopt);
  EXPECT_EQ(handle.GetMTime(nullptr), 86400);

  ASSERT_TRUE(handle.SetAttributes(kAfAttributeHidden, nullptr));
  EXPECT_EQ(share_.Find("t")->attributes, "Hidden");
  handle.Close();

  // A closed handle makes a connection of its own for these.
  EXPECT_TRUE(handle.SetAttributes(kAfAttributeReadOnly, nullptr));
  EXPECT_EQ(share_.Find("t")->attributes, "ReadOnly");
  int32_t err = 0;
  AfFileHandle missing("cloud://af/acct/share/none");
  EXPECT_FALSE(missing.SetTimes(0, 0, &err));
  EXPECT_EQ(err, ENOENT);
}

TEST_F(AfFileHandleTest, CreateMakesAnEmptyFileAndLeavesTheHandleClosed) {
  AfFileHandle handle("cloud://af/acct/share/empty");
  ASSERT_TRUE(handle.Create(false));
  EXPECT_FALSE(handle.IsOpen());
  EXPECT_EQ(Requests().back().Header("x-ms-content-length"), "0");
  EXPECT_EQ(share_.Find("empty")->data, "");
  AfFileHandle orphan("cloud://af/acct/share/no/such/dir");
  EXPECT_FALSE(orphan.Create(false));
  EXPECT_EQ(orphan.lastError, ENOENT);
}

}  // namespace
}  // namespace zuza::azure_files_test
