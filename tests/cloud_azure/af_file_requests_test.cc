// The single-file requests against the share stand-in: attribute lists both
// ways, the time headers, ranges written and read, copies.

#include "cloud_azure/af_file_requests.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "azure_files_fixture.h"

namespace zuza::azure_files_test {
namespace {

TEST_F(AzureFilesTest, SetPropertiesSendsAttributeNamesAndPreservesWhatItIsNotGiven) {
  struct Case {
    AfEntryKind kind;
    uint32_t attributes;
    const char* sent;
  };
  const Case cases[] = {
      {AfEntryKind::kFile, 0x21, "ReadOnly | Archive"},
      {AfEntryKind::kFile, 0, "None"},
      {AfEntryKind::kDirectory, 0, "Directory"},
      {AfEntryKind::kFile, kAfAttributeDirectory, "None"},
      {AfEntryKind::kDirectory, kAfAttributeHidden, "Hidden | Directory"},
      {AfEntryKind::kFile, 0x2 | 0x4 | 0x80 | 0x20000, "Hidden | System | None | NoScrubData"},
      {AfEntryKind::kFile, kAfPreserveAttributes, "preserve"},
  };
  share_.PutFile("f", "12345", "Archive");
  share_.PutDirectory("d");
  for (const Case& c : cases) {
    const bool directory = c.kind == AfEntryKind::kDirectory;
    const std::string path = directory ? "d" : "f";
    const std::string before = share_.Find(path)->attributes;
    const auto set = Send(std::make_shared<AfSetFilePropertiesRequest>(path, c.kind, kAfPreserveSize, kAfNoTime,
                                                                       kAfNoTime, c.attributes));
    EXPECT_FALSE(set->response.IsFailed()) << c.sent << ": " << set->response.httpStatus;
    const StandInRequest sent = Requests().back();
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.target, directory ? "/acct/share/d?comp=properties&restype=directory" : "/acct/share/f?comp=properties");
    EXPECT_EQ(sent.Header("x-ms-file-attributes"), c.sent);
    EXPECT_EQ(sent.Header("x-ms-content-length"), std::nullopt);
    for (const char* name : {"x-ms-file-creation-time", "x-ms-file-last-write-time", "x-ms-file-permission"}) {
      EXPECT_EQ(sent.Header(name), "preserve") << name;
    }
    EXPECT_EQ(share_.Find(path)->attributes, c.attributes == kAfPreserveAttributes ? before : c.sent) << c.sent;
  }

  // A size and times given are sent; the epoch is a time like any other.
  const auto resize = Send(std::make_shared<AfSetFilePropertiesRequest>("f", AfEntryKind::kFile, 7, 0, 86400, 0x1));
  ASSERT_FALSE(resize->response.IsFailed());
  const StandInRequest sent = Requests().back();
  EXPECT_EQ(sent.Header("x-ms-content-length"), "7");
  EXPECT_EQ(sent.Header("x-ms-file-last-write-time"), "1970-01-01T00:00:00.0000000Z");
  EXPECT_EQ(sent.Header("x-ms-file-creation-time"), "1970-01-02T00:00:00.0000000Z");
  const std::optional<AzureFilesStandIn::Node> file = share_.Find("f");
  EXPECT_EQ(file->data, std::string("12345\0\0", 7));
  EXPECT_EQ(file->attributes, "ReadOnly");
  EXPECT_EQ(file->last_write_time, "1970-01-01T00:00:00.0000000Z");
}

TEST_F(AzureFilesTest, CreateDirectorySendsNoTypeOrLengthAndItsTimes) {
  const auto create = Send(std::make_shared<AfCreateFileRequest>("sub", AfEntryKind::kDirectory, 99, 0, -1));
  ASSERT_FALSE(create->response.IsFailed()) << create->response.httpStatus;
  EXPECT_EQ(create->response.lastWriteTime, 0);
  EXPECT_GT(create->response.creationTime, 0);
  const StandInRequest sent = Requests().back();
  EXPECT_EQ(sent.target, "/acct/share/sub?restype=directory");
  EXPECT_EQ(sent.Header("x-ms-type"), std::nullopt);
  EXPECT_EQ(sent.Header("x-ms-content-length"), std::nullopt);
  EXPECT_EQ(sent.Header("x-ms-file-last-write-time"), "1970-01-01T00:00:00.0000000Z");
  EXPECT_EQ(sent.Header("x-ms-file-creation-time"), "now");
  ASSERT_TRUE(share_.Find("sub"));
  EXPECT_TRUE(share_.Find("sub")->directory);

  // A second create is the service's conflict, reported, not retried.
  const auto again = Send(std::make_shared<AfCreateFileRequest>("sub", AfEntryKind::kDirectory, 0, -1, -1));
  EXPECT_EQ(again->response.httpStatus, 409);
  EXPECT_EQ(again->response.lastWriteTime, kAfNoTime);
  EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(AzureFilesTest, GetPropertiesReadsAttributeNamesExactly) {
  struct Case {
    const char* listed;
    uint32_t attributes;
  };
  const Case cases[] = {
      {"Archive | ReadOnly", 0x21}, {"Hidden|System", 0x6},         {"readonly", 0},
      {" ReadOnly  || Offline ", 0x1001}, {"Directory", 0x10},      {"None", 0x80},
      {"Temporary | NotContentIndexed | Bogus", 0x2100},            {"", 0},
  };
  for (const Case& c : cases) {
    share_.PutFile("dir file", "0123456789", c.listed);
    const auto head = Send(std::make_shared<AfGetFilePropertiesRequest>("dir file", AfEntryKind::kFile));
    ASSERT_FALSE(head->response.IsFailed()) << c.listed;
    EXPECT_EQ(head->response.attributes, c.attributes) << c.listed;
    EXPECT_EQ(head->response.contentLength, 10u);
    EXPECT_EQ(head->response.etag, "0x8D110");
    EXPECT_EQ(head->response.creationTime, 1767323045);  // 2026-01-02T03:04:05Z
    EXPECT_EQ(Requests().back().method, "HEAD");
  }

  const auto missing = Send(std::make_shared<AfGetFilePropertiesRequest>("gone", AfEntryKind::kFile));
  EXPECT_EQ(missing->response.httpStatus, 404);
  EXPECT_EQ(missing->response.GetErrorCode(), 2);
  EXPECT_EQ(missing->response.attributes, 0u);
  EXPECT_EQ(missing->response.creationTime, kAfNoTime);
  EXPECT_EQ(missing->response.etag, "");

  const auto directory = Send(std::make_shared<AfGetFilePropertiesRequest>("", AfEntryKind::kDirectory));
  EXPECT_EQ(Requests().back().target, "/acct/share/?restype=directory");
  EXPECT_EQ(directory->response.attributes, kAfAttributeDirectory);
}

TEST_F(AzureFilesTest, PutRangeWritesItsBytesAndGetReadsThemBack) {
  share_.PutFile("f", std::string(1000, 'x'));
  const auto put = Send(std::make_shared<AfPutRangeRequest>("f", 512, ByteVector("abcd", 4)));
  ASSERT_FALSE(put->response.IsFailed()) << put->response.httpStatus;
  StandInRequest sent = Requests().back();
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.target, "/acct/share/f?comp=range");
  EXPECT_EQ(sent.Header("x-ms-write"), "update");
  EXPECT_EQ(sent.Header("Range"), "bytes=512-515");
  EXPECT_EQ(sent.Header("Content-Length"), "4");
  EXPECT_EQ(sent.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(sent.body, "abcd");
  EXPECT_EQ(share_.Find("f")->data.substr(510, 8), "xxabcdxx");

  const auto part = Send(std::make_shared<AfGetFileRequest>("f", 511, 6));
  ASSERT_FALSE(part->response.IsFailed());
  EXPECT_EQ(std::string(part->response.body.begin(), part->response.body.end()), "xabcdx");
  EXPECT_EQ(Requests().back().Header("Range"), "bytes=511-516");
  EXPECT_EQ(part->response.lastWriteTime, 1767323045);

  const auto whole = Send(std::make_shared<AfGetFileRequest>("f", 0, 0));
  EXPECT_EQ(whole->response.body.size(), 1000u);
  EXPECT_EQ(Requests().back().Header("Range"), std::nullopt);

  // The service's refusal keeps its body for the caller to read.
  const auto beyond = Send(std::make_shared<AfGetFileRequest>("f", 1000, 1));
  EXPECT_EQ(beyond->response.httpStatus, 416);
  EXPECT_NE(std::string(beyond->response.body.begin(), beyond->response.body.end()).find("InvalidRange"),
            std::string::npos);
}

TEST_F(AzureFilesTest, CopyNamesItsSourceInTheSameShareAndWantsItDone) {
  share_.PutDirectory("dir");
  share_.PutFile("dir/a.txt", "abc");
  const auto copy = Send(std::make_shared<AfCopyFileRequest>("dir/b.txt", "dir/a.txt"));
  ASSERT_FALSE(copy->response.IsFailed()) << copy->response.httpStatus;
  EXPECT_EQ(copy->response.etag, "0x8D13");
  EXPECT_EQ(copy->response.lastModified, 1767323045);
  ASSERT_TRUE(share_.Find("dir/b.txt"));
  EXPECT_EQ(share_.Find("dir/b.txt")->data, "abc");
  const StandInRequest sent = Requests().back();
  EXPECT_EQ(sent.target, "/acct/share/dir%2Fb.txt");
  EXPECT_EQ(sent.Header("x-ms-copy-source"), "http://" + share_.endpoint() + "/acct/share/dir%2Fa.txt");
  EXPECT_NE(share_.strings_to_sign().back().find("\nx-ms-copy-source:http://"), std::string::npos);

  // A copy the service has not finished (or does not say it finished) is none.
  share_.server().AddFault({StandInFault::Kind::kStatus, 202, "", nullptr});
  const auto pending = Send(std::make_shared<AfCopyFileRequest>("dir/c.txt", "dir/a.txt"));
  EXPECT_TRUE(pending->response.IsFailed());
  EXPECT_EQ(pending->response.transportError, kUnreadable);
  EXPECT_EQ(pending->response.httpStatus, 202);
}

TEST_F(AzureFilesTest, DeleteReportsTheServicesRefusals) {
  share_.PutDirectory("d");
  share_.PutFile("d/ro", "1", "ReadOnly | Archive");
  share_.PutFile("f", "1");
  struct Case {
    const char* path;
    AfEntryKind kind;
    int status;
  };
  const Case cases[] = {
      {"d/ro", AfEntryKind::kFile, 409},      {"d", AfEntryKind::kDirectory, 409},
      {"f", AfEntryKind::kFile, 202},         {"f", AfEntryKind::kFile, 404},
      {"d", AfEntryKind::kFile, 404},
  };
  for (const Case& c : cases) {
    const auto deleted = Send(std::make_shared<AfDeleteFileRequest>(c.path, c.kind));
    EXPECT_EQ(deleted->response.httpStatus, c.status) << c.path;
    EXPECT_EQ(Requests().back().method, "DELETE");
    EXPECT_EQ(Requests().back().Query("restype").has_value(), c.kind == AfEntryKind::kDirectory);
  }
}

}  // namespace
}  // namespace zuza::azure_files_test
