// The merge exchange as a peer's bytes reach it: length-framed bodies, plain
// or zlib, read off a tunnelled stream by a peer message connection, each
// dictionary handed to a folder merge controller whose answers go back over
// the same connection, as the folder transfer does. The first input byte
// picks the side (master or slave), the peer's version (paged node requests
// and compressed answers, or neither) and how the rest is cut into reads.
// Whatever arrives, a message is answered or the exchange ends; once it
// ended nothing more is handed on, and the stream never holds more than
// arrived.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "codec/benc_dict.h"
#include "core/run_context.h"
#include "discovery/tunnelled_socket.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "net/arena_span.h"
#include "net/data_pipe_thread_config.h"
#include "peer_messaging/peer_message_connection.h"
#include "peer_messaging/peer_message_connection_callback.h"
#include "peer_messaging/vavo_folder_merge_controller.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"

using namespace zuza;

namespace {

constexpr uint32_t kPagingPeer = 0x02070000;
constexpr uint32_t kPlainPeer = 0x0104001A;

// One folder, set up but never initialised: its tree lives in memory and
// nothing is read from or written to its root, an empty folder made once.
struct Folder {
  Folder() {
    auto defaults = std::make_shared<TransferSettings>(nullptr);
    RegisterSettings(defaults.get());
    settings = std::make_shared<TransferSettings>(defaults);
    std::string root = (std::filesystem::temp_directory_path() / "merge_messages_fuzz.XXXXXX").string();
    if (!mkdtemp(root.data())) abort();
    // Left empty: removed at exit.
    static std::string made;
    made = root;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove(made, ignored);
    });
    RunContext context;
    context.set_settings(settings);
    files = VavoFilesController::Create(MakeRunContext(context), 0);
    key = UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
    key->SetPeerId(PeerID::FromString("A100000000000000000000000000000000000001"));
    files->SetUpNew(root, key, false, nullptr, nullptr, {});
    const PeerID owner = PeerID::FromString("B200000000000000000000000000000000000002");
    int64_t otime = 1;
    for (const auto& [path, type] : {std::pair{"docs", EntryType::kFolder}, {"docs/a", EntryType::kFile},
                                     {"docs/sub", EntryType::kFolder}, {"docs/sub/c", EntryType::kFile},
                                     {"b", EntryType::kFile}}) {
      VavoFileEntry entry;
      entry.state = EntryState::kCreated;
      entry.type = type;
      entry.owner = owner;
      entry.GetOrCreateExtra().path = PathVector(path);
      entry.StampOtime(otime++);
      if (!files->GetTree().AddEntry(entry)) abort();
    }
  }

  std::shared_ptr<TransferSettings> settings;
  std::shared_ptr<VavoFilesController> files;
  std::shared_ptr<FolderKey> key;
};

// The folder transfer's part: every dictionary goes to the merge, its
// answer back to the peer; a refused message, a merge with nothing to say
// or the connection's end closes the exchange.
class MergeOwner final : public PeerMessageConnectionCallback {
 public:
  void OnPeerMessage(PeerMessageConnection* connection, const BencodedDict& message) override {
    if (ended) abort();
    ++messages;
    if (message.Size() == 0) {
      ended = true;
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
  if (size == 0) return 0;
  static Folder* const folder = new Folder();  // lives for the process, as the fuzzer's inputs do
  RefreshClockCache();
  const uint8_t mode = data[0];
  const bool master = (mode & 1) != 0;
  const uint32_t version = (mode & 2) != 0 ? kPagingPeer : kPlainPeer;
  ++data;
  --size;

  std::vector<std::shared_ptr<Timer>> timers;
  std::vector<std::function<void()>> posted;
  DataPipeThreadConfig config;
  config.add_timer = [&timers](std::shared_ptr<Timer> timer) { timers.push_back(std::move(timer)); };
  config.post = [&posted](std::function<void()>&& function) { posted.push_back(std::move(function)); };
  config.is_running = [] { return true; };
  config.completion_queue = [] { return -1; };

  const PeerID peer_id = PeerID::FromString("B200000000000000000000000000000000000002");
  auto peer = std::make_shared<VavoPeer>(folder->settings, peer_id, 0, nullptr);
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
  VavoFolderMergeController merge(std::move(setup));
  if (master) {
    // The master spoke first; what the peer sends answers it.
    BencodedDict request;
    merge.GenerateInitialRequest(request);
  }

  MergeOwner owner;
  owner.merge = &merge;
  auto connection = std::make_shared<PeerMessageConnection>(peer, &owner, "incoming merge");
  auto socket = std::make_shared<TunnelledSocket>(*folder->settings, config, peer_id, 1);
  connection->AttachSocket(socket);

  uint32_t cut = mode * 2654435761u + 1;
  size_t at = 0;
  while (at < size && !owner.ended) {
    cut = cut * 1103515245u + 12345u;
    const size_t step = std::min<size_t>(size - at, 1 + (cut >> 16) % 257);
    ArenaSpan span = ArenaSpan::NewHeap(step);
    std::copy(data + at, data + at + step, span.data());
    socket->DataPipeOnData(nullptr, std::move(span));
    at += step;
    if (socket->receive_queue().bytes() > at) abort();
  }
  // An exchange that ended lets go of its stream: nothing later is read.
  if (owner.ended && connection->socket()) abort();

  connection->Close();
  socket.reset();
  connection.reset();
  // What the stream posted for later never runs: the exchange is over.
  return 0;
}
