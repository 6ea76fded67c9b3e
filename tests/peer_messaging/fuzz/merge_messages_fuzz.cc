// The merge exchange as a peer's bytes reach it: length-framed bodies, plain
// or zlib, read off a tunnelled stream by a peer message connection, each
// dictionary handed to a folder merge controller whose answers go back over
// the same connection, as the folder transfer does. The first input byte
// picks the side (master or slave), the peer's version (paged node requests
// and compressed answers, or neither) and how the rest is cut into reads.
// Whatever arrives, a message is answered or the exchange ends; once it
// ended nothing more is handed on, and the stream never holds more than
// arrived.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "discovery/fuzzed_stream.h"
#include "discovery/tunnelled_socket.h"
#include "files_controller/fuzzed_folder.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "peer_messaging/peer_message_connection.h"
#include "peer_messaging/peer_message_connection_callback.h"
#include "peer_messaging/vavo_folder_merge_controller.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"

using namespace zuza;

namespace {

constexpr uint32_t kPagingPeer = 0x02070000;
constexpr uint32_t kPlainPeer = 0x0104001A;

// One folder for the process: its tree lives in memory and nothing is
// read from or written to its root.
struct Folder {
  Folder() {
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(settings);
    key->SetPeerId(PeerID::FromString("A100000000000000000000000000000000000001"));
    files = NewFuzzedFilesController(MakeRunContext(context), key,
                                     PeerID::FromString("B200000000000000000000000000000000000002"));
  }

  std::shared_ptr<TransferSettings> settings = NewFuzzedFolderSettings();
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  std::shared_ptr<VavoFilesController> files;
};

// The folder transfer's part: every dictionary goes to the merge, its
// answer back to the peer; a refused message, a merge with nothing to say
// or the connection's end closes the exchange.
class MergeOwner final : public PeerMessageConnectionCallback {
 public:
  void OnPeerMessage(PeerMessageConnection* connection, const BencodedDict& message) override {
    if (ended) abort();
    ++messages;
    // An empty dictionary, a peer's own or the one an aborted connection
    // shows, names no message: the exchange ends, as the transfer ends it.
    if (message.Size() == 0) {
      ended = true;
      connection->Close();
      return;
    }
    BencodedDict reply;
    const bool go_on = merge->ProcessRemoteMessage(message, reply, nullptr, connection);
    received += merge->TakeReceivedEntries().size();
    const bool has_reply = reply.Find("m") != nullptr;
    if (has_reply) connection->SendMessage(reply);
    if (!go_on || !has_reply) {
      ended = true;
      connection->Close();
    }
  }

  VavoFolderMergeController* merge = nullptr;
  bool ended = false;
  size_t messages = 0;
  size_t received = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input is handled as the core message thread handles a peer's
  // bytes: under the core lock.
  CoreLock core_lock;
  if (size == 0) return 0;
  static Folder* const folder = new Folder();  // lives for the process, as the fuzzer's inputs do
  RefreshClockCache();
  const uint8_t mode = data[0];
  const bool master = (mode & 1) != 0;
  const uint32_t version = (mode & 2) != 0 ? kPagingPeer : kPlainPeer;
  ++data;
  --size;

  HeldThreadWork work;
  const PeerID peer_id = PeerID::FromString("B200000000000000000000000000000000000002");
  auto peer =
      std::make_shared<VavoPeer>(folder->settings, peer_id, 0, nullptr, SettingsView(g_main_settings));
  peer->UpdateFound(SockAddr(), TRANSPORT::INPROC, version, ByteVector(), false);

  VavoFolderMergeController::Setup setup;
  setup.settings = folder->settings;
  setup.files_controller = folder->files;
  setup.tree = &folder->files->GetTree();
  setup.master = master;
  setup.folder_key = folder->key;
  setup.folder_path = folder->files->GetRootPath();
  setup.availability_stale = (mode & 4) != 0;
  setup.peer_version = version;
  setup.peer_id = peer_id;
  VavoFolderMergeController merge(std::move(setup), folder->files->GetRunContext()->main_settings());
  if (master) {
    // The master spoke first; what the peer sends answers it.
    BencodedDict request;
    merge.GenerateInitialRequest(request);
  }

  MergeOwner owner;
  owner.merge = &merge;
  auto connection = std::make_shared<PeerMessageConnection>(peer, &owner, "incoming merge");
  auto socket = std::make_shared<TunnelledSocket>(*folder->settings, work.config, peer_id, 1);
  connection->AttachSocket(socket);
  DeliverInReads(*socket, std::span(data, size), mode, 257, [&owner] { return !owner.ended; });
  // An exchange that ended lets go of its stream: nothing later is read.
  if (owner.ended && connection->socket()) abort();

  connection->Close();
  socket.reset();
  connection.reset();
  // What the stream posted for later never runs: the exchange is over.
  return 0;
}
