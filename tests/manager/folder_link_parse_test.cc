#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytevector.h"
#include "base/localized_text_table.h"
#include "codec/base64.h"
#include "files/file_ops.h"
#include "identity/folder_link.h"
#include "settings/setting_ops.h"
#include "support/temp_dir.h"
#include "test_secret.h"

namespace zuza {

namespace {

constexpr int kInvalidLink = 800;
constexpr int kUnsupportedVersion = 801;

std::string Base32Of(size_t bytes) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(0x20 + i);
  return Base32Encode(data);
}

// The two folder locations point into a temporary directory; both settings
// go back to their defaults afterwards.
class FolderLinkParse : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalizedTextTable::BuildDefaultStrings();
    ASSERT_TRUE(MakeDirectory(dir_.Path("storage").c_str()));
    ASSERT_TRUE(SetSettingFromText(FindSettingId("folders_storage_path"), Storage().c_str()));
    ASSERT_TRUE(SetSettingFromText(FindSettingId("files_default_path"), dir_.Path("files").c_str()));
  }
  void TearDown() override {
    ResetSettingToDefault(FindSettingId("folders_storage_path"));
    ResetSettingToDefault(FindSettingId("files_default_path"));
  }

  std::string Storage() const { return dir_.Path("storage"); }
  // A well-formed invite link's parameters, with extra ones appended.
  static std::string Params(const std::string& extra = "") {
    return "f=My+Folder&t=1&s=" + Base32Of(16) + "&i=" + kSecretA + "&v=3.1&a=2" + extra;
  }

  TempDir dir_;
};

TEST_F(FolderLinkParse, InviteLinkAfterHashOrQuestionMark) {
  for (const char* sep : {"#", "?"}) {
    SCOPED_TRACE(sep);
    const std::string text = std::string("https://link.example/") + sep + Params();
    const FolderLink link = FolderLink::Parse(text);
    EXPECT_EQ(link.error, 0);
    EXPECT_TRUE(link.IsValid());
    EXPECT_EQ(link.link, text);
    EXPECT_EQ(link.type, 1);
    EXPECT_EQ(link.name, "My Folder");
    EXPECT_EQ(link.version.ToString(4), "3.1.0.0");
    EXPECT_EQ(link.permissions, 2u);
    EXPECT_EQ(link.ttl, 0);
    EXPECT_EQ(link.secret, kSecretA);
    EXPECT_EQ(link.key_id.size(), 16u);
    EXPECT_FALSE(link.peer_id.IsSet());
    EXPECT_EQ(link.default_path, Storage() + "/My Folder");
  }
}

TEST_F(FolderLinkParse, ProposesTheFirstFreePath) {
  const std::string text = "https://link.example/#" + Params();
  ASSERT_TRUE(MakeDirectory((Storage() + "/My Folder").c_str()));
  EXPECT_EQ(FolderLink::Parse(text).default_path, Storage() + "/My Folder (1)");
  ASSERT_TRUE(MakeDirectory((Storage() + "/My Folder (1)").c_str()));
  EXPECT_EQ(FolderLink::Parse(text).default_path, Storage() + "/My Folder (2)");
}

TEST_F(FolderLinkParse, PlainFolderLinkTakesTheFilesPath) {
  const FolderLink link =
      FolderLink::Parse(std::string("https://link.example/#f=docs&t=6&i=") + kSecretA + "&e=0x10");
  EXPECT_TRUE(link.IsValid());
  EXPECT_EQ(link.type, 6);
  EXPECT_TRUE(link.key_id.empty());
  EXPECT_EQ(link.default_path, dir_.Path("files"));
  EXPECT_EQ(link.ttl, 16);
}

TEST_F(FolderLinkParse, TypesAndErrors) {
  const std::string s = "&s=" + Base32Of(16);
  const std::string i = std::string("&i=") + kSecretA;
  struct Case {
    std::string text;
    int error;
    int type;
  } cases[] = {
      // Parameters straight after the scheme sit in the host: none are read.
      {"vandric://" + Params(), kInvalidLink, 0},
      {"not a link #" + Params(), kInvalidLink, 0},
      // Without t the type is 1, which needs f.
      {"https://x/#" + s.substr(1) + i, kInvalidLink, 0},
      {"https://x/#f=a&t=2" + i, kInvalidLink, 0},  // no s
      {"https://x/#f=a" + s, kInvalidLink, 0},      // no i
      {"https://x/#f=a&i=notasecret" + s, kInvalidLink, 0},
      {"https://x/#f=a&i=AB%2FCD" + s, kInvalidLink, 0},
      {"https://x/#f=a&t=7" + s + i, kUnsupportedVersion, 0},
      {"https://x/#f=a&t=0" + s + i, 0, 0},
      {"https://x/#f=a&t=3" + s + i, 0, 3},
      {"https://x/#t=6" + i, 0, 6},
      {"https://x/#f=a&t=2" + s + i, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const FolderLink link = FolderLink::Parse(c.text);
    EXPECT_EQ(link.error, c.error);
    EXPECT_EQ(link.type, c.type);
    EXPECT_EQ(link.IsValid(), c.error == 0 && c.type != 0);
  }
}

TEST_F(FolderLinkParse, KeyAndPeerValues) {
  struct Case {
    std::string extra;
    bool valid;
  } cases[] = {
      {"&p=" + Base32Of(20), true},
      {"&p=" + Base32Of(19), false},
      {"&p=" + Base32Of(21), false},
      {"&p=" + Base32Of(20) + "%3B", false},
      {"&e=-1", false},
      {"&e=soon", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    const FolderLink link = FolderLink::Parse("https://x/#" + Params(c.extra));
    EXPECT_EQ(link.IsValid(), c.valid);
    if (c.valid) {
      EXPECT_EQ(link.ttl, 0);
    }
  }
  const FolderLink peer = FolderLink::Parse("https://x/#" + Params("&p=" + Base32Of(20)));
  EXPECT_EQ(peer.peer_id.bytes()[0], 0x20);
  EXPECT_EQ(peer.peer_id.bytes()[19], 0x20 + 19);

  for (const char* bad : {"%2F", "%5C", "<", ">", "%3B", "%2C", "%25"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(FolderLink::Parse(std::string("https://x/#f=a&s=AB") + bad + "&i=" + kSecretA).error,
              kInvalidLink);
  }
}

TEST_F(FolderLinkParse, Names) {
  struct Case {
    const char* f;
    const char* name;  // null: refused
  } cases[] = {
      {"a%2Fb%5Cc", "a_b_c"},
      {"", "New folder"},
      {".", nullptr},
      {"..", nullptr},
      {"%2E%2E", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    const FolderLink link = FolderLink::Parse("https://x/#f=" + std::string(c.f) + "&" + Params().substr(12));
    if (!c.name) {
      EXPECT_EQ(link.error, kInvalidLink);
      continue;
    }
    EXPECT_TRUE(link.IsValid());
    EXPECT_EQ(link.name, c.name);
    EXPECT_EQ(link.default_path, Storage() + "/" + c.name);
  }
  // The first occurrence of a key counts.
  EXPECT_EQ(FolderLink::Parse("https://x/#" + Params("&f=second")).name, "My Folder");
}

TEST_F(FolderLinkParse, Sizes) {
  struct Case {
    const char* sz;
    const char* size;
    uint64_t bytes;
  } cases[] = {
      {"15E6", "15E6", 15000000},
      {"1E3", "1E3", 1000},
      {"15E2", "15E2", 0},    // exponent below 3
      {"E6", "E6", 0},        // no mantissa
      {"0E6", "0E6", 0},      // zero mantissa
      {"15E", "15E", 0},      // nothing after the E
      {"15", "15", 0},
      {"1xE6", "1xE6", 0},
      {"2E19", "2E19", 0},    // beyond 64 bits
      {"1E19", "1E19", 10000000000000000000u},
      {"1%2F5E6", "1_5E6", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sz);
    const FolderLink link = FolderLink::Parse("https://x/#" + Params(std::string("&sz=") + c.sz));
    EXPECT_TRUE(link.IsValid());
    EXPECT_EQ(link.size, c.size);
    EXPECT_EQ(link.size_bytes, c.bytes);
  }
}

TEST_F(FolderLinkParse, NumbersAndVersion) {
  const FolderLink link = FolderLink::Parse("https://x/#" + Params("&c=12x&v=9") + "&a=0x100000005");
  EXPECT_EQ(link.c, 12);
  // v and a were given earlier: the first occurrence counts.
  EXPECT_EQ(link.version.ToString(4), "3.1.0.0");
  EXPECT_EQ(link.permissions, 2u);

  const FolderLink wide = FolderLink::Parse(std::string("https://x/#t=6&i=") + kSecretA + "&a=0x100000005&v=4");
  EXPECT_EQ(wide.permissions, 5u);
  EXPECT_EQ(wide.version.ToString(4), "4.0.0.0");
  const FolderLink bad = FolderLink::Parse(std::string("https://x/#t=6&i=") + kSecretA + "&a=x");
  EXPECT_EQ(bad.permissions, 0u);
}

}  // namespace

}  // namespace zuza
