// The listener through which a files controller reaches its folder's owner:
// the stub that stands in while no owner is attached, and how the controller
// finds an owner's traffic counting.

#include "file_jobs/files_controller_listener.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/files_controller_listener_stub.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "file_jobs/traffic_stat_listener.h"
#include "files/path_vector.h"
#include "identity/peer_id.h"

namespace zuza {

// Owners are deleted through their own type only, and the stub is the one
// instance.
static_assert(std::is_abstract_v<FilesControllerListener>);
static_assert(!std::is_destructible_v<FilesControllerListener>);
static_assert(!std::has_virtual_destructor_v<FilesControllerListener>);
static_assert(std::is_abstract_v<TrafficStatListener>);
static_assert(!std::is_destructible_v<TrafficStatListener>);
static_assert(!std::has_virtual_destructor_v<TrafficStatListener>);
static_assert(!std::is_default_constructible_v<FilesControllerListenerStub>);
static_assert(!std::is_copy_constructible_v<FilesControllerListenerStub>);

namespace {

PeerID SomePeer(uint8_t last) {
  std::array<uint8_t, PeerID::kSize> bytes{};
  bytes[0] = 0x20;
  bytes[PeerID::kSize - 1] = last;
  return PeerID::FromBytes(bytes);
}

// What a dynamic initialiser, which may run before the stub's translation
// unit has initialised anything dynamically, saw of the stub.
struct StubSeenAtStartup {
  FilesControllerListenerStub* stub;
  bool delete_pending;
  uint32_t priority_index;
};

StubSeenAtStartup LookAtStub() {
  FilesControllerListener& stub = FilesControllerListenerStub::Instance();
  return {&FilesControllerListenerStub::Instance(), stub.IsDeletePending(), stub.GetPriorityIndex()};
}

const StubSeenAtStartup kStubSeenAtStartup = LookAtStub();

// An owner that also counts its torrents' traffic.
class CountingOwner : public RecordingFilesControllerListener, public TrafficStatListener {
 public:
  uint64_t sent = 0;
  uint64_t received = 0;

  void OnBytesSent(uint64_t bytes) override { sent += bytes; }
  void OnBytesReceived(uint64_t bytes) override { received += bytes; }
};

TEST(FilesControllerListenerStubTest, AnswersLikeAFolderWithoutOwner) {
  FilesControllerListener& stub = FilesControllerListenerStub::Instance();
  EXPECT_FALSE(stub.IsDeletePending());
  EXPECT_EQ(stub.GetPriorityIndex(), 0xFFFFFFFFu);
  EXPECT_EQ(FilesControllerListener::kNoPriorityIndex, 0xFFFFFFFFu);
  EXPECT_EQ(stub.FindPeer(SomePeer(1)), nullptr);
  EXPECT_EQ(stub.FindPeer(PeerID()), nullptr);
}

TEST(FilesControllerListenerStubTest, IsOneObjectReadyBeforeMain) {
  FilesControllerListenerStub& stub = FilesControllerListenerStub::Instance();
  EXPECT_EQ(&FilesControllerListenerStub::Instance(), &stub);
  EXPECT_EQ(kStubSeenAtStartup.stub, &stub);
  EXPECT_FALSE(kStubSeenAtStartup.delete_pending);
  EXPECT_EQ(kStubSeenAtStartup.priority_index, 0xFFFFFFFFu);
}

// The controller gives a torrent the owner's counting by a checked cast of its
// listener: the stub counts (nothing), an owner that does not count gives the
// torrent none, and one that does receives the torrent's bytes.
TEST(FilesControllerListenerTest, TrafficCountingIsFoundByCastingTheListener) {
  FilesControllerListenerStub& stub = FilesControllerListenerStub::Instance();
  FilesControllerListener* listener = &stub;
  EXPECT_EQ(dynamic_cast<TrafficStatListener*>(listener), static_cast<TrafficStatListener*>(&stub));

  RecordingFilesControllerListener silent_owner;
  listener = &silent_owner;
  EXPECT_EQ(dynamic_cast<TrafficStatListener*>(listener), nullptr);

  CountingOwner counting_owner;
  listener = &counting_owner;
  TrafficStatListener* traffic = dynamic_cast<TrafficStatListener*>(listener);
  ASSERT_EQ(traffic, static_cast<TrafficStatListener*>(&counting_owner));
  traffic->OnBytesSent(16384);
  traffic->OnBytesReceived(100);
  traffic->OnBytesSent(1);
  EXPECT_EQ(counting_owner.sent, 16385u);
  EXPECT_EQ(counting_owner.received, 100u);
  EXPECT_TRUE(counting_owner.calls.empty());
}

// The recording owner that the controller's tests listen with: absent values
// (a null entry, an unknown count, a stale reference) stay distinguishable from
// present ones in what it writes down, and its answers are the test's.
TEST(FilesControllerListenerTest, RecordingOwnerTellsAbsentValuesApart) {
  VavoFileEntry entry;
  entry.GetOrCreateLocation().path = PathVector::FromTokens({"a", "b"}, '/');
  VavoFileEntryRef stale;
  std::vector<PeerID> peers = {SomePeer(2), SomePeer(3)};

  RecordingFilesControllerListener owner;
  FilesControllerListener& listener = owner;
  listener.OnFileWantsDownload(nullptr);
  listener.OnSelectiveVavoModeChanged(true, false);
  listener.OnEntryPiecesChanged(&entry, std::nullopt);
  listener.OnEntryPiecesChanged(&entry, 0);
  listener.OnEntryLockStateChanged(&entry, 0x41);
  listener.OnPeersListReceived(stale, SomePeer(1), peers);
  listener.OnTorrentUnloaded(nullptr, nullptr);
  EXPECT_EQ(owner.calls, (std::vector<std::string>{
                             "OnFileWantsDownload null",
                             "OnSelectiveVavoModeChanged true false",
                             "OnEntryPiecesChanged " + entry.GetPath() + " unknown",
                             "OnEntryPiecesChanged " + entry.GetPath() + " 0",
                             "OnEntryLockStateChanged " + entry.GetPath() + " 65",
                             "OnPeersListReceived null " + SomePeer(1).Format() + " " + SomePeer(2).Format() +
                                 " " + SomePeer(3).Format(),
                             "OnTorrentUnloaded null empty",
                         }));

  owner.delete_pending = true;
  owner.priority_index = 7;
  EXPECT_TRUE(listener.IsDeletePending());
  EXPECT_EQ(listener.GetPriorityIndex(), 7u);
  EXPECT_EQ(listener.FindPeer(SomePeer(1)), nullptr);
  EXPECT_EQ(owner.calls.size(), 7u);
}

}  // namespace

}  // namespace zuza
