#pragma once
// MyDevicesPairTest: two daemons of one owner, each in a network namespace
// of its own, joined by a veth pair as two machines on one LAN (no known
// host; trackers and relays have no route; port mapping off), driven from
// outside with curl: version 1 of the HTTP API, version 2 and the web UI's
// actions in each daemon's session. The steps the my-devices stories share:
// starting the pair, joining b to a's my-devices folder, and reading what
// each daemon shows of the owner's devices and folders.

#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "base/bytevector.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "daemon/api_pair_fixture.h"
#include "daemon/daemon_node.h"
#include "daemon/state_file.h"
#include "daemon/web_api.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/veth_pair.h"

namespace zuza::my_devices_pair {

using daemon_pair::DaemonNode;

// From B's join to the owner's identity and both device records on both
// disks: LAN search, the tunnel and a few small files, in a sanitizer build
// on two busy cores.
inline constexpr std::chrono::seconds kJoin(240);
inline constexpr char kOwnAddress[] = "10.94.0.1";
inline constexpr char kFarAddress[] = "10.94.0.2";
inline constexpr char kOwner[] = "owner";

// What a daemon keeps in its vavo.dat of its my-devices folder; none
// before the file holds one.
struct SavedMasterFolder {
  std::string secret;
  int64_t waiting_identity = -1;
  int64_t disconnected = -1;
};

inline std::optional<SavedMasterFolder> ReadSavedMasterFolder(const std::string& storage) {
  BencEntity state;
  if (!PeekBencodedFile(storage + "/vavo.dat", &state)) return std::nullopt;
  const BencodedList* folders = state.AsDict()->GetListConst("folders");
  for (size_t i = 0; folders && i < folders->Size(); ++i) {
    const BencodedDict* folder = folders->At(i)->AsDict();
    if (!folder || folder->GetInt64("folder_type", -1) != 1) continue;
    const BencodedDict* key = folder->GetDictConst("key");
    SavedMasterFolder saved;
    saved.secret = key ? key->GetString("secret") : std::string();
    saved.waiting_identity = folder->GetInt64("waiting_identity", -1);
    saved.disconnected = folder->GetInt64("disconnected", -1);
    return saved;
  }
  return std::nullopt;
}

// The my-devices folder's directory in the storage folder: the one
// ".VavoUser<seconds>" entry; empty while there is none.
inline std::string MasterFolderDirectory(const std::string& storage) {
  std::string found;
  if (DIR* dir = opendir(storage.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (std::string(entry->d_name).starts_with(".VavoUser")) found = storage + "/" + entry->d_name;
    }
    closedir(dir);
  }
  return found;
}

// A device record as the folder holds it; an empty dictionary while the
// file is missing or not whole.
inline BencodedDict ReadRecord(const std::string& path) {
  BencEntity record;
  if (!PeekBencodedFile(path, &record)) return BencodedDict();
  return std::move(*record.AsDict());
}

// The "id" an add_folder answer gives the folder made, as its text; empty
// when it made none.
inline std::string AddedId(const std::string& body) {
  std::smatch match;
  if (!std::regex_search(body, match, std::regex(R"re("error":0,"id":(-?[0-9]+))re"))) return {};
  return match[1];
}

// The value of a JSON answer's text member; empty when it has none.
inline std::string Member(const std::string& body, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(body, match, std::regex("\"" + name + "\":\"([^\"]*)\""))) return {};
  return match[1];
}

class MyDevicesPairTest : public api_pair::ApiPairTest {
 protected:
  // What the join left: the folder's secret, the owner's identity id, both
  // devices' my-devices directories and peer ids.
  struct Joined {
    std::string secret;
    std::string owner;
    std::string a_folder;
    std::string b_folder;
    std::string a_peer;
    std::string b_peer;
  };

  // Both daemons started, b across the pair, a and the test on this side,
  // each with a session: false, and no_lan_ set, where no pair of
  // namespaces can be made (the test skips), false with a failure when a
  // daemon did not start.
  bool StartPair() {
    Side& a = *a_;
    Side& b = *b_;
    b.node.SetWebuiListen(std::string(kFarAddress) + ":0");

    // b runs on the far side of the pair, a and the test on this one; the
    // test reaches b's web server across the pair.
    std::optional<bool> b_started;
    lan_ = std::make_unique<VethPair>(std::string("ip addr add ") + kOwnAddress + "/24 dev %own",
                                      std::string("ip addr add ") + kFarAddress + "/24 dev %far", [&] {
                                        b_started = b.node.Start();
                                        return *b_started;
                                      });
    if (!lan_->ready()) {
      EXPECT_NE(b_started, std::optional<bool>(false)) << "b did not start\n" << b.node.Log();
      no_lan_ = b_started != std::optional<bool>(false);
      return false;
    }
    EXPECT_TRUE(a.node.Start()) << a.node.Log();
    OpenSession(a);
    OpenSession(b, kFarAddress);
    return !HasFailure();
  }

  // The pair started, a's my-devices folder made with the owner's new
  // identity and b joined to it through version 1: b has loaded the
  // owner's identity. Check no_lan_ and HasFailure after.
  Joined Join() {
    Side& a = *a_;
    Side& b = *b_;
    Joined joined;
    if (!StartPair()) return joined;

    // a makes the owner's identity and the my-devices folder.
    EXPECT_EQ(AskV1(a, "set_identity", {std::string("username=") + kOwner}), R"({"error":0})");
    joined.owner = Member(AskV1(a, "get_identity"), "id");
    EXPECT_EQ(joined.owner.size(), 52u);
    EXPECT_EQ(AskV1(a, "connect_my_devices", {"secret="}), R"({"error":0})");
    std::optional<SavedMasterFolder> made;
    if (!WaitUntil(
            [&] {
              made = ReadSavedMasterFolder(a.node.storage());
              return made && !made->secret.empty();
            },
            kStartUp)) {
      ADD_FAILURE() << a.node.Log();
      return joined;
    }
    joined.secret = made->secret;
    joined.a_folder = MasterFolderDirectory(a.node.storage());
    EXPECT_FALSE(joined.a_folder.empty());

    // b has no identity of its own; it joins with the folder's secret and
    // waits for the owner's.
    EXPECT_EQ(AskV1(b, "get_identity"), R"({"id":"","username":""})");
    EXPECT_EQ(AskV1(b, "connect_my_devices", {"secret=" + joined.secret}), R"({"error":0})");
    if (!WaitUntil(daemon_pair::Seldom(
                       [&] { return daemon_pair::LinesWithAll(b.node.Log(), 0, {"MD[", Loaded(joined)}) > 0; },
                       std::chrono::milliseconds(500)),
                   kJoin)) {
      ADD_FAILURE() << "b never loaded the owner's identity\n--- a:\n"
                    << a.node.Log() << "\n--- b:\n"
                    << b.node.Log();
      return joined;
    }
    joined.b_folder = MasterFolderDirectory(b.node.storage());
    EXPECT_FALSE(joined.b_folder.empty());
    joined.a_peer = Member(AskV1(a, "get_peerid"), "peerid");
    joined.b_peer = Member(AskV1(b, "get_peerid"), "peerid");
    EXPECT_EQ(joined.a_peer.size(), 32u);
    EXPECT_EQ(joined.b_peer.size(), 32u);
    return joined;
  }

  // The directory of the side's folder of that id, as v1 get_folders lists
  // it; empty while the side has none.
  std::string FolderDir(const Side& side, const std::string& id) {
    const std::string body = AskV1(side, "get_folders");
    const std::unique_ptr<BencJson> json = BencJson::FromText(body.data(), static_cast<ptrdiff_t>(body.size()));
    const BencodedList* folders = json->Root().Size() ? json->Root().At(0)->AsList() : nullptr;
    for (size_t i = 0; folders && i < folders->Size(); ++i) {
      const BencodedDict* folder = folders->At(i)->AsDict();
      if (folder && std::to_string(folder->GetInt64("id", 0)) == id) return folder->GetString("dir");
    }
    return {};
  }

  // One device's mode of a folder as the side's get_my_devices shows it:
  // "<mode>" and " added" when it holds the folder; "none" without one,
  // "no device" when the side does not list the device.
  std::string ModeShown(const Side& side, const std::string& peer, const std::string& id) {
    const api_pair::Reply reply(AskV1(side, "get_my_devices"));
    const BencodedList* devices = reply.root ? reply.root->GetListConst("devices") : nullptr;
    for (size_t i = 0; devices && i < devices->Size(); ++i) {
      const BencodedDict* device = devices->GetDictConst(i);
      if (!device || device->GetString("peerid") != peer) continue;
      const BencodedList* modes = device->GetListConst("folder_modes");
      for (size_t j = 0; modes && j < modes->Size(); ++j) {
        const BencodedDict* mode = modes->GetDictConst(j);
        if (mode && std::to_string(mode->GetInt64("id", 0)) == id)
          return std::to_string(mode->GetInt("mode", -9)) + (mode->GetInt("added", 0) ? " added" : "");
      }
      return "none";
    }
    return "no device";
  }

  // A device's member as the side's get_my_devices shows it; empty when the
  // side does not list the device.
  std::string DeviceShown(const Side& side, const std::string& peer, const char* member) {
    const api_pair::Reply reply(AskV1(side, "get_my_devices"));
    const BencodedList* devices = reply.root ? reply.root->GetListConst("devices") : nullptr;
    for (size_t i = 0; devices && i < devices->Size(); ++i) {
      const BencodedDict* device = devices->GetDictConst(i);
      if (device && device->GetString("peerid") == peer) {
        const BencEntity* value = device->Find(member);
        return value ? value->ToJson() : std::string();
      }
    }
    return {};
  }

  // A folder added on the side through v1 add_folder at "<side>/<name>",
  // holding one file; its id, empty when none was made.
  std::string AddFolderWith(const Side& side, const std::string& name, const std::string& file,
                            const std::string& contents) {
    const std::string dir = dir_.MakeDirs(side.node.name() + "/" + name);
    dir_.WriteFile(side.node.name() + "/" + name + "/" + file, contents);
    return AddedId(AskV1(side, "add_folder", {"dir=" + dir, "force=1"}));
  }

  // The web UI's action in the side's session, with its query fields
  // ("name=value", each URL-encoded) and the page token the session reads
  // first: the answer's body.
  std::string AskWebUi(Side& side, const std::string& action, const std::vector<std::string>& fields = {}) {
    if (side.page_token.empty()) {
      const ProgramRun page =
          CurlWith(side.jar, side.base + "/gui/token.html", {"--max-time", "60", "-u", Credentials(side)});
      side.page_token = daemon_pair::PageTokenIn(page.output);
    }
    std::vector<std::string> arguments = {"--max-time", "60", "-u", Credentials(side), "-G", "--data-urlencode",
                                          "token=" + side.page_token, "--data-urlencode", "action=" + action};
    for (const std::string& field : fields) arguments.insert(arguments.end(), {"--data-urlencode", field});
    return Body(CurlWith(side.jar, side.base + "/gui/", arguments));
  }

  // Both daemons' logs, for a failure's message.
  std::string Logs() const { return "--- a:\n" + a_->node.Log() + "\n--- b:\n" + b_->node.Log(); }

  // The line b logs once it has the owner's identity.
  static std::string Loaded(const Joined& joined) { return "]: [load identity] --- | " + joined.owner; }

  std::unique_ptr<VethPair> lan_;
  bool no_lan_ = false;
};

inline constexpr char kNoLan[] = "no pair of network namespaces can be made here";

}  // namespace zuza::my_devices_pair
