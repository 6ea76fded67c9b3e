#include "cloud_azure/shared_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "openssl_signature.h"
#include "support/fixtures.h"

namespace zuza {
namespace {

using shared_key_test::kKey;
using shared_key_test::kKeyHex;
using shared_key_test::kShortKey;
using shared_key_test::kShortKeyHex;
using shared_key_test::OpenSslSignature;

std::vector<QueryParam> Query(std::vector<std::pair<std::string, std::string>> pairs) {
  std::vector<QueryParam> query;
  for (auto& [name, value] : pairs) query.push_back({std::move(name), std::move(value)});
  return query;
}

// The share's root listing against an emulator (the account in the path), as
// a prepared request carries it.
TEST(SharedKey, EmulatorListingSignsTheDocumentedString) {
  const std::vector<std::string> lines = {"Host: 127.0.0.1:10000", "x-ms-date: Wed, 30 Dec 2026 22:00:00 GMT",
                                          "x-ms-version: 2019-07-07", "Content-Length: 0"};
  const std::string string_to_sign = MakeSharedKeyStringToSign(
      "GET", "acct", "/acct/share/", lines, Query({{"restype", "directory"}, {"comp", "list"}}));
  const std::string golden = ReadFixture("shared_key/emulator_share_listing.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(string_to_sign, golden);

  const std::string signature = OpenSslSignature(golden, kKeyHex);
  ASSERT_EQ(signature.size(), 44u);
  EXPECT_EQ(MakeSharedKeySignature(kKey, string_to_sign), signature);
  EXPECT_EQ(MakeSharedKeyAuthorization("acct", kKey, string_to_sign), "SharedKey acct:" + signature);
}

TEST(SharedKey, StringToSignOfEachRequestShape) {
  const std::string date = "x-ms-date: Wed, 30 Dec 2026 22:00:00 GMT";
  const std::string version = "x-ms-version: 2019-07-07";
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> query;
    std::string expected;
  } cases[] = {
      {"body-less HEAD: empty Content-Length and Content-Type lines", "HEAD", "/share/dir%2Fa%20b.txt",
       {"Host: acct.file.example", date, version, "Content-Length: 0"}, {},
       "HEAD\n\n\n\n\n\n\n\n\n\n\n\n"
       "x-ms-date:Wed, 30 Dec 2026 22:00:00 GMT\nx-ms-version:2019-07-07\n/acct/share/dir%2Fa%20b.txt"},
      {"PUT of a body at a range, the service headers sorted", "PUT", "/share/f",
       {"Host: h", date, version, "Content-Length: 4", "x-ms-write: update", "x-ms-type: file",
        "x-ms-file-attributes: None", "Content-Length: 4", "Content-Type: application/octet-stream",
        "Range: bytes=512-515"},
       {{"comp", "range"}},
       "PUT\n\n\n4\n\napplication/octet-stream\n\n\n\n\n\nbytes=512-515\n"
       "x-ms-date:Wed, 30 Dec 2026 22:00:00 GMT\nx-ms-file-attributes:None\nx-ms-type:file\n"
       "x-ms-version:2019-07-07\nx-ms-write:update\n/acct/share/f\ncomp:range"},
      {"every standard header in its slot, values as sent", "GET", "/share/",
       {"Range: bytes=0-0", "If-Unmodified-Since: u", "If-None-Match: n", "If-Match: m", "If-Modified-Since: s",
        "Date: d", "Content-Type: t", "Content-MD5: 5", "Content-Length: 7", "Content-Language: l",
        "Content-Encoding:  e ", "Content-Length: 8"},
       {},
       "GET\n e \nl\n7\n5\nt\nd\ns\nm\nn\nu\nbytes=0-0\n/acct/share/"},
      {"names compare exactly: other cases and longer names are not the header", "GET", "/share/",
       {"content-type: t", "Content-Typed: x", "X-Ms-Meta: v", "x-ms-b: 2", "x-ms-a: 1", "x-ms-a-b: 3"}, {},
       "GET\n\n\n\n\n\n\n\n\n\n\n\nx-ms-a-b:3\nx-ms-a:1\nx-ms-b:2\n/acct/share/"},
      {"a service value keeps its blanks and further \": \"", "GET", "/share/",
       {"x-ms-meta-note:  a: b "}, {}, "GET\n\n\n\n\n\n\n\n\n\n\n\nx-ms-meta-note: a: b \n/acct/share/"},
      {"query: decoded, lower-cased names in byte order, the later of a repeated name", "GET", "/share/",
       {}, {{"restype", "directory"}, {"comp", "list"}, {"Prefix", "a%20b+c%2F"}, {"marker", "M1"},
            {"marker", "M2"}, {"maxresults", "1"}, {"x%41", "v"}, {"flag", ""}},
       "GET\n\n\n\n\n\n\n\n\n\n\n\n/acct/share/\ncomp:list\nflag:\nmarker:M2\nmaxresults:1\nprefix:a b+c/"
       "\nrestype:directory\nxA:v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakeSharedKeyStringToSign(c.method, "acct", c.path, c.lines, Query(c.query)), c.expected);
  }
}

TEST(SharedKey, SignatureIsOpenSslsHmacUnderTheDecodedKey) {
  const std::string texts[] = {"", "GET\n", std::string("with\0zero", 9), std::string(5000, 'x')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    EXPECT_EQ(MakeSharedKeySignature(kKey, text), OpenSslSignature(text, kKeyHex));
    EXPECT_EQ(MakeSharedKeySignature(kShortKey, text), OpenSslSignature(text, kShortKeyHex));
  }
  EXPECT_NE(MakeSharedKeySignature(kKey, "GET\n"), MakeSharedKeySignature(kShortKey, "GET\n"));
}

// A key that does not decode still gives a signed request, which the service
// refuses.
TEST(SharedKey, UndecodableKeyStillSigns) {
  for (const char* key : {"", "=", "not base64 at all!"}) {
    SCOPED_TRACE(key);
    const std::string authorization = MakeSharedKeyAuthorization("acct", key, "GET\n");
    EXPECT_TRUE(authorization.starts_with("SharedKey acct:")) << authorization;
    EXPECT_NE(authorization, MakeSharedKeyAuthorization("acct", kKey, "GET\n"));
  }
}

}  // namespace
}  // namespace zuza
