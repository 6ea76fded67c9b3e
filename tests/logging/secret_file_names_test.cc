// The log masks the names of files in "invites" and "requests"
// directories, which are secrets, wherever a line names them; what is not
// such a name stays as written.

#include <gtest/gtest.h>

#include <string>

#include "logging/secret_file_names.h"

namespace zuza {
namespace {

constexpr char kKey[] = "A2BTP5GM4M5VYLYXXTSI5ROQJCLJG7M6V";

std::string Masked(std::string line) {
  line.resize(MaskSecretFileNames(line.data(), line.size()));
  return line;
}

TEST(SecretFileNamesTest, NamesInInviteAndRequestDirectoriesAreMaskedAndNothingElse) {
  const std::string key = kKey;
  const struct {
    std::string line;
    std::string logged;
  } cases[] = {
      {"GS: Added file \"folders/-22/invites/" + key + ".dat\" with hash 4F8F",
       "GS: Added file \"folders/-22/invites/[secret]\" with hash 4F8F"},
      {"[OnNotifyFileChange] \"/s/.VavoUser1/folders/7/requests/" + key + "MFRGG.dat\"",
       "[OnNotifyFileChange] \"/s/.VavoUser1/folders/7/requests/[secret]\""},
      // The name ends at the end of the line, a blank or the next directory.
      {"deleted /a/invites/" + key, "deleted /a/invites/[secret]"},
      {"/a/invites/" + key + ".dat.new failed", "/a/invites/[secret] failed"},
      {"/a/requests/" + key + "/x", "/a/requests/[secret]/x"},
      // Every name of the line.
      {"from /a/invites/" + key + " to /b/invites/" + key + ".dat", "from /a/invites/[secret] to /b/invites/[secret]"},
      // No name, a name too short to be a secret, the mask, other paths.
      {"Removing folder /s/folders/7/invites", "Removing folder /s/folders/7/invites"},
      {"listing /s/folders/7/invites/ done", "listing /s/folders/7/invites/ done"},
      {"/a/invites/ab.dat", "/a/invites/ab.dat"},
      {"/a/invites/[secret]", "/a/invites/[secret]"},
      {"FC: new entry \"photos/invites.txt\"", "FC: new entry \"photos/invites.txt\""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Masked(c.line), c.logged) << c.line;
}

}  // namespace
}  // namespace zuza
