// The message that tells a folder of a peer connection's change: what it
// hands the folder's owner, and that it never outlives the peer record or
// the files controller it names.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/peer_connection_change.h"
#include "identity/peer_id.h"
#include "peers/vavo_peer.h"
#include "settings/settings_view.h"
#include "torrent/torrent_file_fixture.h"
#include "torrent/vavo_peer_disconnect_thread_message.h"

namespace zuza {
namespace {

std::vector<std::string> ConnectionReports(RecordingFilesControllerListener& owner) {
  std::vector<std::string> reports;
  for (const std::string& call : owner.calls) {
    if (call.starts_with("OnPeerConnectionChanged")) reports.push_back(call);
  }
  return reports;
}

TEST_F(TorrentFileTest, PeerChangeReachesOwnerOnlyWhilePeerAndFolderLive) {
  enum class Gone { kNothing, kPeer, kController, kListener };
  const struct {
    const char* name;
    PeerConnectionChange change;
    Gone gone;
    bool reported;
  } cases[] = {
      {"closed with an error", {4, true, true, "timeout", true}, Gone::kNothing, true},
      {"became interested", {9, false, false, "", false}, Gone::kNothing, true},
      {"peer record gone", {4, true, true, "timeout", true}, Gone::kPeer, false},
      {"files controller gone", {4, true, true, "timeout", true}, Gone::kController, false},
      {"no listener", {4, true, true, "timeout", true}, Gone::kListener, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("m") + std::to_string(&c - cases);
    VavoFileEntryRef ref(AddFile(path, 4096, 4));
    const PeerID id = PeerID::Generate();
    auto peer = std::make_shared<VavoPeer>(nullptr, id, 0, nullptr, SettingsView(g_main_settings));
    VavoPeerDisconnectThreadMessage message(peer, controller_, ref, c.change);
    switch (c.gone) {
      case Gone::kNothing:
        break;
      case Gone::kPeer:
        peer.reset();
        break;
      // The folder's controller is replaced; the message holds the old one
      // only weakly, so it is gone.
      case Gone::kController: {
        const std::weak_ptr<VavoFilesController> old = controller_;
        Remake();
        EXPECT_TRUE(old.expired());
        break;
      }
      case Gone::kListener:
        controller_->SetListener(nullptr);
        break;
    }
    owner_.calls.clear();
    message.Run();
    if (c.gone == Gone::kListener) controller_->SetListener(&owner_);

    std::vector<std::string> expected;
    if (c.reported) {
      expected.push_back("OnPeerConnectionChanged " + path + " " + id.Format() + " " +
                         std::to_string(c.change.download_index) + " " +
                         (c.change.disconnected ? "true" : "false") + " " +
                         (c.change.failed ? "true" : "false") + " " + c.change.reason + " " +
                         (c.change.socket_error ? "true" : "false"));
    }
    EXPECT_EQ(ConnectionReports(owner_), expected);
  }
}

}  // namespace
}  // namespace zuza
