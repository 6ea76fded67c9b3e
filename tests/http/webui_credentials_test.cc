// The web UI password check and credential change, with hashes made by the
// openssl command, never by the code under test.

#include "http/webui_credentials.h"

#include <gtest/gtest.h>

#include <string>

#include "netconfig/webui_config_switches.h"
#include "netconfig/webui_settings.h"
#include "support/capture_log.h"
#include "support/run_program.h"

namespace zuza {
namespace {

std::string OpensslOutput(const std::vector<std::string>& arguments, const std::string& input = "") {
  ProgramRun run = input.empty() ? RunProgram("/usr/bin/openssl", arguments, "/")
                                 : RunProgram("/usr/bin/openssl", arguments, "/", FeedStandardInput,
                                              const_cast<std::string*>(&input));
  EXPECT_EQ(run.status, 0) << run.errors;
  while (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
  return run.output;
}

// SHA-256 of salt followed by password, in hex, by the openssl command.
std::string UnifiedHash(const std::string& salt, const std::string& password) {
  const std::string out = OpensslOutput({"dgst", "-sha256", "-r"}, salt + password);
  return out.substr(0, 64);
}

class WebuiCredentialsTest : public ::testing::Test {
 protected:
  ~WebuiCredentialsTest() override {
    g_webui_settings.username.Set(std::nullopt);
    g_webui_settings.hashword.Set(ByteVector());
    g_webui_settings.salt.Set(std::nullopt);
    SetWebUIListenerConfig({});
    SetWebUIAllowEmptyPassword(true);
  }

  void SetHashes(std::string crypt_hash, std::string unified, std::string salt) {
    WebUIListenerConfig config;
    config.password_hash = std::move(crypt_hash);
    config.password_hash_unified = std::move(unified);
    config.password_hash_salt_unified = std::move(salt);
    SetWebUIListenerConfig(config);
  }
};

TEST_F(WebuiCredentialsTest, NothingSetAcceptsOnlyTheEmptyPassword) {
  EXPECT_TRUE(CheckWebuiPassword(""));
  EXPECT_FALSE(CheckWebuiPassword("x"));
  EXPECT_FALSE(CheckWebuiPassword(std::string("\0", 1)));
}

TEST_F(WebuiCredentialsTest, StoredDigestAcceptsItsPasswordOnly) {
  ASSERT_TRUE(HashWebuiPassword("secret"));
  EXPECT_TRUE(CheckWebuiPassword("secret"));
  for (const char* wrong : {"", "Secret", "secret ", "secre"})
    EXPECT_FALSE(CheckWebuiPassword(wrong)) << wrong;
}

TEST_F(WebuiCredentialsTest, CryptHashWinsOverTheStoredDigestAlsoAfterAChange) {
  const std::string hash = OpensslOutput({"passwd", "-6", "-salt", "pepperpepper", "fromconfig"});
  ASSERT_TRUE(hash.starts_with("$6$pepperpepper$"));
  ASSERT_TRUE(HashWebuiPassword("stored"));
  SetHashes(hash, "", "");
  for (int round = 0; round < 2; ++round) {  // the second answer may come from the remembered pair
    EXPECT_TRUE(CheckWebuiPassword("fromconfig"));
    EXPECT_FALSE(CheckWebuiPassword("stored"));
    EXPECT_FALSE(CheckWebuiPassword(std::string("fromconfig\0x", 12)));
  }
  EXPECT_EQ(SetWebuiCredentials("admin", "fromconfig", "changed"), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(g_webui_settings.username.Get(), std::optional<std::string>("admin"));
  EXPECT_TRUE(CheckWebuiPassword("fromconfig"));
  EXPECT_FALSE(CheckWebuiPassword("changed"));

  // Another hash: the remembered pair no longer counts.
  SetHashes(OpensslOutput({"passwd", "-6", "-salt", "pepperpepper", "other"}), "", "");
  EXPECT_FALSE(CheckWebuiPassword("fromconfig"));
  EXPECT_TRUE(CheckWebuiPassword("other"));
}

TEST_F(WebuiCredentialsTest, UnifiedHashIsCheckedWithItsSalt) {
  const std::string hex = UnifiedHash("NaCl", "unified");
  ASSERT_EQ(hex.size(), 64u);
  ASSERT_TRUE(HashWebuiPassword("stored"));
  SetHashes("", hex, "NaCl");
  EXPECT_TRUE(CheckWebuiPassword("unified"));
  EXPECT_FALSE(CheckWebuiPassword("stored"));
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  SetHashes("", upper, "NaCl");
  EXPECT_TRUE(CheckWebuiPassword("unified"));
}

TEST_F(WebuiCredentialsTest, MalformedUnifiedHashIsLoggedAndRefusesEverything) {
  const std::string hex = UnifiedHash("NaCl", "unified");
  for (const std::string& bad : {hex.substr(0, 63), hex + "0", hex.substr(0, 63) + "g", hex.substr(0, 62)}) {
    SCOPED_TRACE(bad);
    SetHashes("", bad, "NaCl");
    CaptureLog log;
    EXPECT_FALSE(CheckWebuiPassword("unified"));
    EXPECT_FALSE(CheckWebuiPassword(""));
    EXPECT_TRUE(log.Contains("Incorrect HEX string in 'password_hash_unified'!"));
  }
}

TEST_F(WebuiCredentialsTest, RefusedChangesLeaveEveryFieldAlone) {
  g_webui_settings.username.Set(std::string("admin"));
  ASSERT_TRUE(HashWebuiPassword("old"));
  const ByteVector hash = g_webui_settings.hashword.Get();
  struct Case {
    const char* login;
    const char* old_password;
    const char* new_password;
    bool allow_empty;
    VAVO_ERROR expected;
  };
  const Case cases[] = {
      {"admin", "wrong", "new", true, VAVO_ERROR::SE_WU_PASSWORD_MISMATCH},
      {"admin", "old", "", false, VAVO_ERROR::SE_WU_PASSWORD_EMPTY},
      {"", "old", "", false, VAVO_ERROR::SE_WU_PASSWORD_EMPTY},
      {"", "old", "new", true, VAVO_ERROR::SE_WU_MISSING_USERNAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.expected));
    SetWebUIAllowEmptyPassword(c.allow_empty);
    EXPECT_EQ(SetWebuiCredentials(c.login, c.old_password, c.new_password), c.expected);
    EXPECT_EQ(g_webui_settings.username.Get(), std::optional<std::string>("admin"));
    EXPECT_EQ(g_webui_settings.hashword.Get(), hash);
    EXPECT_TRUE(CheckWebuiPassword("old"));
  }
}

TEST_F(WebuiCredentialsTest, ChangeSetsANewPasswordOrRemovesIt) {
  ASSERT_TRUE(HashWebuiPassword("old"));
  EXPECT_EQ(SetWebuiCredentials("user", "old", "new"), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_TRUE(CheckWebuiPassword("new"));
  EXPECT_FALSE(CheckWebuiPassword("old"));
  EXPECT_EQ(SetWebuiCredentials("user", "new", ""), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_TRUE(g_webui_settings.hashword.Get().empty());
  EXPECT_TRUE(CheckWebuiPassword(""));
  EXPECT_FALSE(CheckWebuiPassword("new"));
}

TEST(SameSecretTest, ComparesWholeTexts) {
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("abc", "ab"));
  EXPECT_TRUE(SameSecret("", ""));
}

}  // namespace
}  // namespace zuza
