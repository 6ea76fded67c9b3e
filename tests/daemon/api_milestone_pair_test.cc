// Two daemons driven from outside with curl alone, as a script meets them
// (daemon/api_pair_fixture.h): their configuration files hold no folder,
// only the HTTP API switched on and a web UI password. Through version 2 of
// the API a folder is added on
// a with a new secret and on b with that secret, each turned to find the
// other daemon only as its known host (no relay, tracker or LAN search);
// b's event stream, open while a gets four files, follows them to their
// downloads, b lists a's files whole and a online, and both folders hold the
// same bytes, modes and times; the refusals (no credentials, no token,
// another session's token) change nothing, and the listener holds loopback
// only. A change on b reaches a and a's stream tells it; after both restart
// the folder keeps its id and secret and still syncs; b's folder is deleted
// at last with its files kept, and both daemons end cleanly. The daemons run
// in the test's own network namespace, so no packet leaves loopback. A
// failed run keeps its folder (logs, storage, folders) and names it.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "daemon/api_pair_fixture.h"
#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/run_program.h"

namespace zuza {

namespace {

using api_pair::ApiPairTest;
using api_pair::kSync;
using api_pair::Reply;
using api_pair::HttpStatusOf;

// The event kinds the story waits for.
constexpr int64_t kRemoteFileChanged = 24;
constexpr int64_t kFileDownloadCompleted = 26;

// What the files route says of one file.
struct ListedFile {
  int64_t size = -1;
  std::string hash;
  int64_t have_pieces = -1;
  int64_t total_pieces = -1;

  bool operator==(const ListedFile&) const = default;
};

// The files below a file record, by their "relpath", however deep.
void CollectFiles(const BencodedDict& record, std::map<std::string, ListedFile>& files) {
  if (record.GetString("type") == "file") {
    files[record.GetString("relpath")] = {record.GetInt64("size", -1), record.GetString("hash"),
                                          record.GetInt64("have_pieces", -1), record.GetInt64("total_pieces", -1)};
  }
  if (const BencodedList* members = record.GetListConst("members")) {
    for (size_t i = 0; i < members->Size(); ++i) {
      if (const BencodedDict* member = members->At(i)->AsDict()) CollectFiles(*member, files);
    }
  }
}

std::string Describe(const std::map<std::string, ListedFile>& files) {
  std::string text;
  for (const auto& [path, file] : files) {
    text += path + " size " + std::to_string(file.size) + " hash " + file.hash + " pieces " +
            std::to_string(file.have_pieces) + "/" + std::to_string(file.total_pieces) + "\n";
  }
  return text;
}

// Writes a file below the folder with the given permission bits and
// modification time, so that the copy must carry both.
void PlaceFile(const std::string& folder, const std::string& relative, const std::string& bytes, mode_t mode,
               int64_t mtime) {
  const std::string path = folder + "/" + relative;
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  ASSERT_EQ(std::fclose(file), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ApiMilestonePairTest : public ApiPairTest {
 protected:
  // The files of the side's folder as GET .../files lists them.
  std::map<std::string, ListedFile> FilesOf(const Side& side) {
    std::map<std::string, ListedFile> files;
    const Reply listing(Body(Ask(side, "GET", "/api/v2/folders/" + side.fid + "/files")));
    if (listing.data) CollectFiles(*listing.data, files);
    return files;
  }
};

TEST_F(ApiMilestonePairTest, AFolderAddedSharedAndWatchedThroughTheApi) {
  Side& a = *a_;
  Side& b = *b_;
  const std::string secret = StartSharing();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(std::regex_match(secret, std::regex("A[A-Z2-7]{32}"))) << secret;

  // b's stream is open while a gets the files.
  std::unique_ptr<BackgroundProgram> stream = OpenStream(b, "b/stream");
  const std::vector<std::string> names = {"big.bin", "notes.txt", "run.sh", "docs/readme.md"};
  dir_.MakeDirs("a/folder/docs");
  PlaceFile(a.node.folder(), "big.bin", RandomBytes(4 << 20, 7), 0644, 1600000000);
  PlaceFile(a.node.folder(), "notes.txt", "what the script wrote\n", 0644, 1600000100);
  PlaceFile(a.node.folder(), "run.sh", "#!/bin/sh\necho run\n", 0755, 1600000200);
  PlaceFile(a.node.folder(), "docs/readme.md", "# Read me\n", 0644, 1600000300);
  ASSERT_FALSE(HasFatalFailure());

  const Events downloads = Follow(b, *stream, [&](const Events& seen) {
    return PathsOf(seen, b, kFileDownloadCompleted).size() >= names.size();
  });
  EXPECT_GE(PathsOf(downloads, b, kFileDownloadCompleted).size(), names.size()) << DescribeEvents(downloads);
  bool named = false;
  for (size_t i = 0; i < downloads.ids.size(); ++i) {
    named |= downloads.types[i] == kFileDownloadCompleted && downloads.names[i] == "EVENT_FILE_DOWNLOAD_COMPLETED";
  }
  EXPECT_TRUE(named);
  ExpectSameOnDisk(names);

  // b lists a's files whole: a's sizes and hashes, every piece there.
  std::map<std::string, ListedFile> on_a;
  std::map<std::string, ListedFile> on_b;
  const bool listed = WaitUntil(
      [&] {
        on_a = FilesOf(a);
        on_b = FilesOf(b);
        if (on_a.size() != names.size()) return false;
        for (const auto& [path, file] : on_a) {
          if (file.size < 0 || file.hash.empty() || file.have_pieces != file.total_pieces) return false;
        }
        return on_a == on_b;
      },
      kSync);
  EXPECT_TRUE(listed) << "a:\n" << Describe(on_a) << "b:\n" << Describe(on_b);
  EXPECT_EQ(on_a["big.bin"].size, 4 << 20);

  // Each lists the other online.
  for (Side* side : {&a, &b}) {
    const Side& other = side == &a ? b : a;
    std::string peers;
    EXPECT_TRUE(WaitUntil(
        [&] {
          peers = Body(Ask(*side, "GET", "/api/v2/folders/" + side->fid + "/peers"));
          const Reply reply(peers);
          const BencodedList* list = reply.data ? reply.data->GetListConst("peers") : nullptr;
          for (size_t i = 0; list && i < list->Size(); ++i) {
            const BencodedDict* peer = list->At(i)->AsDict();
            if (peer && peer->GetBool("isonline") && peer->GetString("name") == other.node.name()) return true;
          }
          return false;
        },
        kSync))
        << side->node.name() << ": " << peers;
  }

  // Version 1 names the folder's directory on b, in the same session.
  const std::string v1 = Body(Ask(b, "GET", "/api?method=get_folders"));
  EXPECT_NE(v1.find("\"dir\":\"" + b.node.folder() + "\""), std::string::npos) << v1;

  // The refusals change nothing.
  for (const std::string& path : {std::string("/api/v2/folders"), std::string("/gui/")}) {
    const ProgramRun anonymous = CurlWith(dir_.Path("anonymous"), a.base + path);
    EXPECT_EQ(HttpStatusOf(anonymous), 401) << path << anonymous.output;
    EXPECT_NE(anonymous.output.find("\r\nWWW-Authenticate: Basic realm=\"Quorvik Zuza\"\r\n"), std::string::npos)
        << anonymous.output;
  }
  const ProgramRun gui = CurlWith(dir_.Path("anonymous"), a.base + "/gui");
  EXPECT_EQ(HttpStatusOf(gui), 301) << gui.output;
  EXPECT_NE(gui.output.find("\r\nLocation: /gui/\r\n"), std::string::npos) << gui.output;
  const std::string elsewhere = dir_.MakeDirs("a/elsewhere");
  const std::string post = R"({"path":")" + elsewhere + "\"}";
  const ProgramRun without = AskWithToken(a, "", "POST", "/api/v2/folders", post);
  EXPECT_EQ(HttpStatusOf(without), 400) << without.output;
  EXPECT_TRUE(without.output.ends_with("invalid request")) << without.output;
  const std::string foreign = "token=" + TokenOf(dir_.Path("a/other-session"), a);
  ASSERT_NE(foreign, a.token);
  const ProgramRun other_token = AskWithToken(a, foreign, "POST", "/api/v2/folders", post);
  EXPECT_EQ(HttpStatusOf(other_token), 400) << other_token.output;
  const std::string listing = Body(Ask(a, "GET", "/api/v2/folders"));
  EXPECT_EQ(listing.find(elsewhere), std::string::npos) << listing;
  const ProgramRun sockets = RunProgram("/usr/bin/ss", {"-Hltn"}, "/");
  const std::string port = a.base.substr(a.base.rfind(':') + 1);
  EXPECT_TRUE(std::regex_search(sockets.output, std::regex("127\\.0\\.0\\.1:" + port + "\\s"))) << sockets.output;
  EXPECT_EQ(std::regex_search(sockets.output, std::regex("(0\\.0\\.0\\.0|\\*|\\[::\\]):" + port + "\\s")), false)
      << sockets.output;

  // A change on b reaches a, and a's stream tells it.
  stream = OpenStream(a, "a/stream");
  PlaceFile(b.node.folder(), "notes.txt", "what the script wrote, and changed on b\n", 0644, 1600000400);
  ASSERT_FALSE(HasFatalFailure());
  const Events changes = Follow(a, *stream, [&](const Events& seen) {
    const std::vector<std::string> paths = PathsOf(seen, a, kRemoteFileChanged);
    return std::find(paths.begin(), paths.end(), "notes.txt") != paths.end();
  });
  const std::vector<std::string> changed = PathsOf(changes, a, kRemoteFileChanged);
  EXPECT_NE(std::find(changed.begin(), changed.end(), "notes.txt"), changed.end()) << DescribeEvents(changes);
  ExpectSameOnDisk(names);
  EXPECT_EQ(ContentsOf(a.node.folder() + "/notes.txt"), "what the script wrote, and changed on b\n");

  // Both restart: the folder keeps its id and secret, and still syncs.
  EXPECT_TRUE(a.node.Stop()) << a.node.Log();
  EXPECT_TRUE(b.node.Stop()) << b.node.Log();
  Start(a);
  Start(b);
  ASSERT_FALSE(HasFatalFailure());
  for (Side* side : {&a, &b}) {
    const std::string folders = Body(Ask(*side, "GET", "/api/v2/folders"));
    const Reply reply(folders);
    const BencodedList* list = reply.data ? reply.data->GetListConst("folders") : nullptr;
    ASSERT_TRUE(list && list->Size() == 1) << folders;
    EXPECT_EQ(list->At(0)->AsDict()->GetString("id"), side->fid) << folders;
    EXPECT_EQ(list->At(0)->AsDict()->GetString("secretkey"), secret) << folders;
  }
  PlaceFile(a.node.folder(), "after.txt", "written after the restart\n", 0644, 1600000500);
  ASSERT_FALSE(HasFatalFailure());
  ExpectSameOnDisk({"after.txt"});

  // b's folder goes; its files stay.
  const ProgramRun deleted = Ask(b, "DELETE", "/api/v2/folders/" + b.fid);
  EXPECT_EQ(HttpStatusOf(deleted), 204) << deleted.output;
  const std::string left = Body(Ask(b, "GET", "/api/v2/folders"));
  EXPECT_NE(left.find(R"("folders":[])"), std::string::npos) << left;
  EXPECT_EQ(FolderSnapshot::Of(b.node.folder()).files.size(), names.size() + 1);

  EXPECT_TRUE(a.node.Stop()) << a.node.Log();
  EXPECT_TRUE(b.node.Stop()) << b.node.Log();
}

}  // namespace

}  // namespace zuza
