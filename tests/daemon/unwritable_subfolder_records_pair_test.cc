// Two daemons driven through their API and web UI (daemon/api_pair_fixture.h)
// keep one folder. On the receiver b a subfolder is made unwritable (the
// immutable attribute, which holds root too; for an unprivileged run a mode
// without write bits) before a adds a file into it. The file b cannot put in
// place is then named, with the system's words for why, by b's web UI
// folder record, by its API folder records of both versions and by the file's
// own records, and b's event stream tells that the error came. Once the
// subfolder can be written again the file lands, the stream tells that the
// error went, and no record names the file any more.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "daemon/api_pair_fixture.h"
#include "daemon/folder_files.h"
#include "daemon/unwritable_directory.h"
#include "support/background_program.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

using api_pair::ApiPairTest;
using api_pair::kSync;
using api_pair::Reply;

constexpr char kHeld[] = "locked/new.txt";
constexpr int64_t kFolderErrorAdded = 35;
constexpr int64_t kFolderErrorRemoved = 36;

// Among a list of error records, the one about the path: an API record
// names it under "path", the web UI's under "data"/"path". Null when none.
const BencodedDict* ErrorAbout(const BencodedList* errors, const std::string& path) {
  for (size_t i = 0; errors && i < errors->Size(); ++i) {
    const BencodedDict* error = errors->At(i)->AsDict();
    const BencodedDict* data = error ? error->GetDictConst("data") : nullptr;
    const BencodedDict* named = data ? data : error;
    if (named && named->GetString("path") == path) return named;
  }
  return nullptr;
}

// The member of a file record (or a version 1 listing) named name.
const BencodedDict* Member(const BencodedList* members, const std::string& name) {
  for (size_t i = 0; members && i < members->Size(); ++i) {
    const BencodedDict* member = members->At(i)->AsDict();
    if (member && member->GetString("name") == name) return member;
  }
  return nullptr;
}

class UnwritableSubfolderRecordsPairTest : public ApiPairTest {
 protected:
  // The web UI's actions need the user terms agreed; held-back entries are
  // tried again every 2 seconds.
  std::string Settings() const override {
    return std::string(kSettings) + "  \"agree_to_EULA\": \"yes\",\n  \"vavo_fix_fs_errors_interval\": 2,\n";
  }

  // What each of b's records says of the held file, one line each; the
  // record's text when it says nothing of it.
  struct Said {
    std::string webui;   // getsyncfolders: the folder's errors
    std::string folder;  // GET /api/v2/folders/{fid}: "errors"
    std::string v1;      // get_folders: "errors"
    std::string file;    // GET .../files?path=locked: the file's "errors"
    std::string v1_file;  // get_files of "locked": the file's "errors"
  };
  Said WhatRecordsSay(const Side& b) {
    Said said;
    const auto cause = [](const BencodedDict* error, const std::string& whole) {
      if (!error) return "nothing in " + whole;
      return error->GetString("message") + " | " + std::to_string(error->GetInt64("system_error")) + " " +
             error->GetString("system_error_str");
    };
    const Reply webui(Body(Ask(b, "GET", "/gui/?action=getsyncfolders")));
    const BencodedList* folders = webui.root ? webui.root->GetListConst("folders") : nullptr;
    const BencodedDict* shown = folders && folders->Size() == 1 ? folders->At(0)->AsDict() : nullptr;
    said.webui = cause(ErrorAbout(shown ? shown->GetListConst("errors") : nullptr, kHeld),
                       webui.root ? webui.root->ToJson() : "no reply");

    const Reply folder(Body(Ask(b, "GET", "/api/v2/folders/" + b.fid)));
    said.folder = cause(ErrorAbout(folder.data ? folder.data->GetListConst("errors") : nullptr, kHeld),
                        folder.root ? folder.root->ToJson() : "no reply");

    const Reply v1(Body(Ask(b, "GET", "/api?method=get_folders&id=" + b.fid)));
    said.v1 = cause(ErrorAbout(v1.root ? v1.root->GetListConst("errors") : nullptr, kHeld),
                    v1.root ? v1.root->ToJson() : "no reply");

    // A file's own errors leave out the path the record names already.
    const auto own = [&](const BencodedDict* file, const std::string& whole) {
      const BencodedList* errors = file ? file->GetListConst("errors") : nullptr;
      return cause(errors && errors->Size() == 1 ? errors->At(0)->AsDict() : nullptr, whole);
    };
    const Reply files(Body(Ask(b, "GET", "/api/v2/folders/" + b.fid + "/files?path=locked")));
    said.file = own(Member(files.data ? files.data->GetListConst("members") : nullptr, "new.txt"),
                    files.root ? files.root->ToJson() : "no reply");
    const std::string listed = Body(Ask(b, "GET", "/api?method=get_files&id=" + b.fid + "&path=locked"));
    const Reply v1_files(listed);
    const BencodedList* entries =
        v1_files.json && v1_files.json->Root().Size() ? v1_files.json->Root().At(0)->AsList() : nullptr;
    said.v1_file = own(Member(entries, "new.txt"), listed);
    return said;
  }
};

TEST_F(UnwritableSubfolderRecordsPairTest, TheFileTheReceiverCannotPutInPlaceIsNamedWithItsCause) {
  if (!CanHoldUnwritable()) GTEST_SKIP() << "no directory can be held unwritable here";
  Side& a = *a_;
  Side& b = *b_;
  StartSharing();
  ASSERT_FALSE(HasFatalFailure());
  dir_.MakeDirs("a/folder/locked");
  dir_.WriteFile("a/folder/locked/before.txt", "before the lock");
  ExpectSameOnDisk({"locked/before.txt"});
  ASSERT_FALSE(HasFatalFailure());

  UnwritableDirectory lock(b.node.folder() + "/locked");
  ASSERT_TRUE(lock.Hold());
  // Root meets the immutable attribute, anyone else the mode.
  const bool privileged = geteuid() == 0;
  const std::string cause = std::to_string(privileged ? EPERM : EACCES) + " " +
                            (privileged ? "Operation not permitted" : "Permission denied");
  std::unique_ptr<BackgroundProgram> stream = OpenStream(b, "b/stream-held");
  dir_.WriteFile(std::string("a/folder/") + kHeld, RandomBytes(50000, 3));

  const auto told = [&](const Events& seen, int64_t type) {
    const std::vector<std::string> paths = PathsOf(seen, b, type);
    return std::find(paths.begin(), paths.end(), kHeld) != paths.end();
  };
  const Events added = Follow(b, *stream, [&](const Events& seen) { return told(seen, kFolderErrorAdded); });
  ASSERT_TRUE(told(added, kFolderErrorAdded)) << DescribeEvents(added) << b.node.Log();
  EXPECT_NE(std::find(added.names.begin(), added.names.end(), "EVENT_FOLDER_ERROR_ADDED"), added.names.end());

  // Each record gives the file's own text and the cause in words.
  const std::string message = "Cannot finish locked/new.txt download: problem moving it to its location, error: " +
                              std::to_string(privileged ? EPERM : EACCES) + " | " + cause;
  Said said;
  const bool named = WaitUntil(
      [&] {
        said = WhatRecordsSay(b);
        return said.webui == message && said.folder == message && said.v1 == message && said.file == message &&
               said.v1_file == message;
      },
      kSync);
  EXPECT_TRUE(named) << "web UI: " << said.webui << "\nfolder: " << said.folder << "\nv1: " << said.v1
                     << "\nfile: " << said.file << "\nv1 file: " << said.v1_file;
  EXPECT_FALSE(EntryExists(b.node.folder() + "/" + kHeld));

  stream = OpenStream(b, "b/stream-released");
  ASSERT_TRUE(lock.Release());
  const Events removed = Follow(b, *stream, [&](const Events& seen) { return told(seen, kFolderErrorRemoved); });
  EXPECT_TRUE(told(removed, kFolderErrorRemoved)) << DescribeEvents(removed) << b.node.Log();
  ExpectSameOnDisk({kHeld});
  const bool cleared = WaitUntil(
      [&] {
        said = WhatRecordsSay(b);
        return said.webui.starts_with("nothing in ") && said.folder.starts_with("nothing in ") &&
               said.v1.starts_with("nothing in ") && said.file.starts_with("nothing in ") &&
               said.v1_file.starts_with("nothing in ");
      },
      kSync);
  EXPECT_TRUE(cleared) << "web UI: " << said.webui << "\nfolder: " << said.folder << "\nv1: " << said.v1
                       << "\nfile: " << said.file << "\nv1 file: " << said.v1_file;

  EXPECT_TRUE(a.node.Stop()) << a.node.Log();
  EXPECT_TRUE(b.node.Stop()) << b.node.Log();
}

}  // namespace

}  // namespace zuza
