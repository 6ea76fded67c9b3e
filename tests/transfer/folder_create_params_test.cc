#include "transfer/folder_create_params.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "identity/vavo_secret.h"

namespace zuza {

namespace {

TEST(FolderCreateParams, ValidateNamesTheFirstRuleBroken) {
  const std::optional<std::string> master = VavoSecret::GenerateWithPrefixM();
  const std::optional<std::string> plain = VavoSecret::GenerateReadWrite();
  ASSERT_TRUE(master && plain);

  struct Case {
    const char* name;
    std::string path;
    std::string secret;
    std::string link;
    int32_t mode;
    int32_t kind;
    VAVO_ERROR expected;
  };
  const Case cases[] = {
      {"plain folder", "/data/x", *plain, "", 0, 0, VAVO_ERROR::SE_NO_ERROR},
      {"no secret yet", "/data/x", "", "", 0, 0, VAVO_ERROR::SE_NO_ERROR},
      {"secret that does not parse", "/data/x", "not a secret", "", 0, 0, VAVO_ERROR::SE_SM_INVALID_SECRET},
      {"my-devices secret, plain kind", "/data/x", *master, "", 0, 0, VAVO_ERROR::SE_SM_INVALID_SECRET},
      {"plain secret, my-devices kind", "/data/x", *plain, "", 0, 1, VAVO_ERROR::SE_SM_INVALID_SECRET},
      {"my-devices secret and kind", "/data/x", *master, "", 0, 1, VAVO_ERROR::SE_NO_ERROR},
      {"secret checked before the path", "", "not a secret", "", 0, 0, VAVO_ERROR::SE_SM_INVALID_SECRET},
      {"no path, no link", "", *plain, "", 0, 0, VAVO_ERROR::SE_FS_NO_FOLDER},
      {"no path, no link, read-only", "", *plain, "", 1, 0, VAVO_ERROR::SE_FS_NO_FOLDER},
      {"no path, no link, mode 4", "", *plain, "", 4, 0, VAVO_ERROR::SE_FS_NO_FOLDER},
      {"no path needed in mode 2", "", *plain, "", 2, 0, VAVO_ERROR::SE_NO_ERROR},
      {"no path needed in mode 3", "", *plain, "", 3, 0, VAVO_ERROR::SE_NO_ERROR},
      {"a link alone", "", "", "https://link.example/#f=x", 0, 0, VAVO_ERROR::SE_NO_ERROR},
      {"cloud path", "cloud://s3/account/bucket/key", "", "", 0, 0, VAVO_ERROR::SE_NO_ERROR},
      {"cloud path without container", "cloud://s3/account", "", "", 0, 0,
       VAVO_ERROR::SE_FS_MALFORMED_CLOUD_PATH},
      {"cloud path of no provider", "cloud://nowhere/account/bucket", "", "", 0, 0,
       VAVO_ERROR::SE_FS_MALFORMED_CLOUD_PATH},
  };
  for (const Case& c : cases) {
    FolderCreateParams params;
    params.path = c.path;
    params.secret = c.secret;
    params.link = c.link;
    params.mode = c.mode;
    params.kind = c.kind;
    EXPECT_EQ(params.Validate(), c.expected) << c.name;
  }
}

}  // namespace

}  // namespace zuza
