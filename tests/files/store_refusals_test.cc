// The texts of the stores' refusals: what a store answered to which
// request, found by the folder's store or by the file's path, with what to
// do for a refused or missing key; system error numbers keep the C
// library's texts. The table is the process's: every case uses buckets of
// its own.

#include "files/store_refusals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/vavo_error.h"

namespace zuza {
namespace {

constexpr int32_t kTcpError = static_cast<int32_t>(VAVO_ERROR::SE_NET_TCP_ERROR);

struct Noted {
  CloudStoreName store;
  int32_t code;
  std::string request;
  bool was_signed;
};

struct AnswerCase {
  const char* name;
  std::vector<Noted> noted;
  std::string path;
  int32_t code;
  std::optional<std::string> text;
};

TEST(StoreRefusalsTest, AFoldersStoreNamesItsLatestRequestRefusedWithTheCode) {
  const AnswerCase cases[] = {
      {"a refused key",
       {{{"s3", "", "key-b"}, 403, "HEAD /key-b/f", true}},
       "cloud://s3/owner/key-b/f",
       403,
       "the store answered 403 Forbidden to HEAD /key-b/f: the store refused the key; set the right one with "
       "set_cloud_credentials"},
      {"an unsigned request refused",
       {{{"gs", "", ""}, 401, "GET /f/", false}},
       "cloud://gs/p/unsigned-b/f",
       401,
       "the store answered 401 Unauthorized to GET /f/: no credentials are set for this store, so the request "
       "went unsigned; set the credentials with set_cloud_credentials"},
      {"the latest of the status, not of another",
       {{{"s3", "", "latest-b"}, 500, "PUT /latest-b/f/a", true},
        {{"s3", "", "latest-b"}, 500, "PUT /latest-b/f/b", true},
        {{"s3", "", "latest-b"}, 503, "PUT /latest-b/f/c", true}},
       "cloud://s3/owner/latest-b/f",
       500,
       "the store answered 500 Internal Server Error to PUT /latest-b/f/b"},
      {"another bucket's refusal is not this one's",
       {{{"s3", "", "other-b"}, 405, "PUT /other-b/f/a", true}},
       "cloud://s3/owner/this-b/f",
       405,
       "the store answered 405 Method Not Allowed"},
      {"an Azure account's own container",
       {{{"azure", "acct", "cont-a"}, 409, "PUT /acct/cont-a/f", true}},
       "cloud://azure/acct/cont-a/f",
       409,
       "the store answered 409 Conflict to PUT /acct/cont-a/f"},
      {"another Azure account's container of the same name",
       {{{"azure", "acct", "cont-b"}, 409, "PUT /acct/cont-b/f", true}},
       "cloud://azure/other/cont-b/f",
       409,
       "the store answered 409 Conflict"},
      {"a key refused after a restart, nothing noted",
       {},
       "cloud://af/acct/share-none/f",
       403,
       "the store answered 403 Forbidden; set the credentials with set_cloud_credentials if none are set or the "
       "key changed"},
      {"a status without a phrase",
       {{{"s3", "", "odd-b"}, 599, "GET /odd-b/", true}},
       "cloud://s3/owner/odd-b",
       599,
       "the store answered 599 to GET /odd-b/"},
      {"an unsigned request that got no answer",
       {{{"af", "", ""}, kTcpError, "GET /share/f", false}},
       "cloud://af/acct2/share-tcp/f",
       kTcpError,
       "GET /share/f got no answer; no credentials are set for this store, so it went unsigned to the service's "
       "public address: set the credentials with set_cloud_credentials"},
      {"a signed request's transport error is no refusal",
       {{{"azure", "acct", "tcp-c"}, kTcpError, "GET /acct/tcp-c/f", true}},
       "cloud://azure/acct/tcp-c/f",
       kTcpError,
       std::nullopt},
      {"a system error number", {}, "cloud://s3/owner/errno-b/f", EACCES, std::nullopt},
      {"a folder on disk", {}, "/home/user/folder", 403, std::nullopt},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Noted& noted : c.noted) NoteStoreRefusal(noted.store, noted.code, noted.request, noted.was_signed);
    EXPECT_EQ(DescribeStoreAnswer(c.path, c.code), c.text);
  }
}

TEST(StoreRefusalsTest, AFilesErrorNamesTheRequestForItsObjectFirst) {
  NoteStoreRefusal({"s3", "", "file-b"}, 405, "PUT /file-b/f/docs/a.txt", true);
  // Azure's requests encode a key's slashes.
  NoteStoreRefusal({"azure", "acct", "file-c"}, 405, "PUT /acct/file-c/f%2Fdocs%2Fan%20e.txt", true);
  NoteStoreRefusal({"s3", "", "file-b"}, 405, "PUT /file-b/f/b.txt", true);
  EXPECT_EQ(DescribeFileError("docs/a.txt", 405), "the store answered 405 Method Not Allowed to PUT /file-b/f/docs/a.txt");
  EXPECT_EQ(DescribeFileError("docs/an e.txt", 405),
            "the store answered 405 Method Not Allowed to PUT /acct/file-c/f%2Fdocs%2Fan%20e.txt");
  EXPECT_EQ(DescribeFileError("b.txt", 405), "the store answered 405 Method Not Allowed to PUT /file-b/f/b.txt");
  // Another file of the status: the latest request refused with it.
  EXPECT_EQ(DescribeFileError("c.txt", 405), "the store answered 405 Method Not Allowed to PUT /file-b/f/b.txt");
  // Numbers below 300 are the system's.
  EXPECT_EQ(DescribeFileError("docs/a.txt", EACCES), "Permission denied");
}

TEST(StoreRefusalsTest, AStoreThatRefusesOverAndOverIsDescribedByItsLatest) {
  // Far more refusals than are kept: the oldest go, the latest of each
  // status stay found.
  for (int i = 0; i < 1000; ++i) {
    NoteStoreRefusal({"s3", "", "bounded-b"}, 400 + (i % 2), "GET /bounded-b/" + std::to_string(i), true);
  }
  EXPECT_EQ(DescribeStoreAnswer("cloud://s3/o/bounded-b", 401),
            "the store answered 401 Unauthorized to GET /bounded-b/999: the store refused the key; set the right one "
            "with set_cloud_credentials");
  EXPECT_EQ(DescribeStoreAnswer("cloud://s3/o/bounded-b", 400), "the store answered 400 Bad Request to GET /bounded-b/998");
}

}  // namespace
}  // namespace zuza
