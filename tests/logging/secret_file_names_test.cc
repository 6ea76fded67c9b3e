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
      // Every name of the line, of either directory in either order.
      {"from /a/invites/" + key + " to /b/invites/" + key + ".dat", "from /a/invites/[secret] to /b/invites/[secret]"},
      {"/a/requests/" + key + " and /a/invites/" + key, "/a/requests/[secret] and /a/invites/[secret]"},
      // One directory inside the other: the name after each is the next
      // component alone, and a directory is looked for again only past the
      // name it was last found before.
      {"/a/requests/invites/" + key, "/a/requests/invites/[secret]"},
      {"/a/invites/requests/" + key, "/a/invites/[secret]/" + key},
      {"/a/invites/invites/" + key, "/a/invites/invites/" + key},
      {"/a/invites/" + key + "/requests/" + key, "/a/invites/[secret]/requests/[secret]"},
      // A directory's name must follow a slash whole.
      {"/a/xinvites/" + key + " /a/requests" + key, "/a/xinvites/" + key + " /a/requests" + key},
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
