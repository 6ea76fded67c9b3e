// A peer's state-sync messages as they reach a folder transfer: length-framed
// dictionaries, plain or zlib, read off a tunnelled stream by one of the
// transfer's message connections and dispatched by the transfer
// ("state_notify", "id", "peers", "bad_signature"). The transfer is stopped,
// so a merge message is declined at once: the merge exchange is fuzzed on
// its own. The transfer knows two devices, B and C; the stream is B's.
//
// The first input byte picks the connection (one B opened, accepted as its
// tunnel routes it, or the one this device's sync opened to B, which has
// sent its "id" and first request), the folder's secret (read-write,
// read-only or encrypted), B's version and how the rest is cut into reads.
//
// Whatever arrives: an ended exchange holds no stream, so nothing later is
// read; the connection belongs to B's record or to none; C's record is
// never touched and no record is made; a public key the folder takes has
// the length of one; no consistency check fails.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "base/bytevector.h"
#include "base/log.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "discovery/fuzzed_stream.h"
#include "discovery/tunnelled_socket.h"
#include "discovery/tunnelled_socket_opener.h"
#include "files_controller/fuzzed_folder.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "net/data_pipe.h"
#include "peer_messaging/peer_message_connection.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/test_transfer.h"

using namespace zuza;

namespace {

constexpr uint32_t kLogFolderTransfer = 0x8000;
constexpr size_t kPublicKeySize = 32;
// One folder's three secrets: read-write, read-only and encrypted.
constexpr const char* kSecrets[] = {"AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G", "DCEMB6JRNGQ5UESKQK5PGK3DTPKAYRD4W",
                                    "F7VGNNMS74DBZH3Q2YHNHDM2SD3XW6B7J"};
constexpr uint32_t kVersions[] = {0x03010002, 0x0104001A};
const PeerID kLocal = PeerID::FromString("A100000000000000000000000000000000000001");
const PeerID kB = PeerID::FromString("B200000000000000000000000000000000000002");
const PeerID kC = PeerID::FromString("C300000000000000000000000000000000000003");

// The transfer's lines are formatted from the peer's values, so they are
// made, then dropped; a failed consistency check ends the run.
class AssertingLog final : public LogWriter {
 public:
  void WriteLine(const char* text, size_t len) override {
    if (std::string_view(text, len).starts_with("assert failed")) abort();
  }
  bool IsStreamOpen() override { return true; }
};

// Where the sync opens its stream to B: the stream is kept and never put
// on a tunnel, so what this device sends goes nowhere.
class HeldOpener final : public TunnelledSocketOpener {
 public:
  explicit HeldOpener(const TransferSettings& settings) : settings_(settings) {}
  const TransferSettings& socket_settings() const override { return settings_; }
  bool OpenTunneledConnection(const PeerID& /*peer_id*/, const std::shared_ptr<TunnelledSocket>& socket) override {
    opened = socket;
    return true;
  }

  std::shared_ptr<TunnelledSocket> opened;

 private:
  const TransferSettings& settings_;
};

// The tests' folder transfer, whose outgoing streams go to the opener.
class FuzzedTransfer final : public TestTransfer {
 public:
  FuzzedTransfer(const RunContext& creator, std::shared_ptr<FolderKey> key, TunnelledSocketOpener& opener)
      : TestTransfer(creator, std::move(key)), opener_(opener) {}

  TunnelledSocketOpener* GetMessageOpener() const override { return &opener_; }

 private:
  TunnelledSocketOpener& opener_;
};

// What lives for the process: the creator's settings, whose streams have
// no idle timer as none of them is ever put on a tunnel, and one files
// controller per secret. A controller is never changed by what a peer
// sends here: its entries are B's, so a report of a bad signature is
// ignored, and each transfer gives its controller back before it goes.
struct Folders {
  Folders() {
    settings->SetByIndex<int32_t>(kNetTunnelTimeout, 0);
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(settings);
    for (size_t i = 0; i < std::size(kSecrets); ++i) {
      std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(kSecrets[i]);
      key->SetPeerId(kLocal);
      files[i] = NewFuzzedFilesController(MakeRunContext(context), std::move(key), kB);
      files[i]->SetInitialized();
    }
  }

  std::shared_ptr<TransferSettings> settings = NewFuzzedFolderSettings();
  std::shared_ptr<VavoFilesController> files[std::size(kSecrets)];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input is handled as the core message thread handles a peer's
  // bytes: under the core lock.
  CoreLock core_lock;
  static AssertingLog log;
  static std::atomic<uint32_t> mask{kLogFolderTransfer};
  static const bool installed = (InstallLogWriter(&log), SetLogMaskSource(&mask), true);
  (void)installed;
  static Folders* const folders = new Folders();  // lives for the process, as the fuzzer's inputs do
  if (size == 0) return 0;
  RefreshClockCache();
  const uint8_t mode = data[0];
  const bool outgoing = (mode & 1) != 0;
  const size_t secret = ((mode >> 1) & 3) % std::size(kSecrets);
  const uint32_t version = kVersions[(mode >> 3) & 1];
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  const TransferSettings& settings = *folders->settings;

  // The transfer's own key: an "id" may give its secret a public key.
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(kSecrets[secret]);
  key->SetPeerId(kLocal);
  const ByteVector public_key = key->GetSecret()->GetPublicKey();

  // Made before and gone after every stream of the exchange.
  HeldThreadWork work;
  HeldOpener opener(settings);
  RunContext creator{SettingsView(g_main_settings)};
  creator.set_settings(folders->settings);
  {
    FuzzedTransfer transfer(creator, key, opener);
    transfer.SetFilesController(folders->files[secret]);
    transfer.Stop(false);
    transfer.OnPeerFound(kB, SockAddr::Parse("127.0.0.1:4000"), TRANSPORT::INPROC, version, ByteVector(), false);
    transfer.OnPeerFound(kC, SockAddr::Parse("127.0.0.1:4001"), TRANSPORT::INPROC, version, ByteVector(), false);
    const std::shared_ptr<VavoPeer> record_b = transfer.FindPeer(kB);
    const std::shared_ptr<VavoPeer> record_c = transfer.FindPeer(kC);
    if (!record_b || !record_c) abort();

    std::shared_ptr<TunnelledSocket> socket;
    std::shared_ptr<PeerMessageConnection> connection;
    if (outgoing) {
      transfer.VavoStateWithPeer(record_b);
      connection = record_b->GetMessageConnection();
      socket = opener.opened;
      if (!connection || !socket) abort();
      socket->DataPipeOnState(nullptr, DataPipe::State::kConnected, DataPipeError());
    } else {
      socket = std::make_shared<TunnelledSocket>(settings, work.config, kB, 1);
      transfer.OnIncomingConnection(kB, socket);
      if (record_b->GetMessageConnections().size() != 1) abort();
      connection = record_b->GetMessageConnections().front();
    }

    DeliverInReads(*socket, bytes, mode, 257, [&] {
      // An ended exchange lets go of its stream, and nothing later is read.
      if (!connection->callback() && connection->socket()) abort();
      const std::shared_ptr<VavoPeer>& bound = connection->peer();
      if (bound && bound != record_b) abort();
      return connection->callback() != nullptr;
    });

    if (transfer.GetPeers().size() != 2) abort();
    if (!record_c->GetName().empty() || record_c->GetMessageConnection() || record_c->GetOtherMessageConnection() ||
        !record_c->GetMessageConnections().empty()) {
      abort();
    }
    const ByteVector& taken = key->GetSecret()->GetPublicKey();
    if (taken != public_key && taken.size() != kPublicKeySize) abort();

    connection->Close();
    connection.reset();
    socket.reset();
    // Given back, not shut down with the transfer: the next input takes it.
    transfer.SetFilesController(nullptr);
  }
  return 0;
}
