// Bytes from a peer on a direct-torrent stream, reaching a downloading
// torrent of either payload form for a 1000-byte file, and a payload that
// arrived whole checked as the worker pool would check it. The first input
// byte picks the form, whether the entry's file hash is known, whether the
// torrent must hash what it gets, and whether the bytes come in one read or
// in many. Whatever arrives, the message is refused or taken whole and never
// outgrows what arrived; a check that passes leaves exactly the entry's size
// of data for the post-download job, and the process goes on.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "discovery/fuzzed_stream.h"
#include "discovery/tunnelled_socket.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "files_controller/fuzzed_folder.h"
#include "files_controller/vavo_files_controller.h"
#include "hashing/torrent_layout.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "peers/vavo_peer.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "torrent/direct_torrent.h"

using namespace zuza;

namespace {

constexpr int64_t kFileSize = 1000;

// One folder for the process, in memory; no worker pool, so that a whole
// payload stays with the torrent for the check this target runs itself.
struct Folder {
  Folder() {
    // The limit a payload's metadata is held to, at its default.
    g_main_settings.max_torrent_metadata_size.store(128);
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(settings);
    files = NewFuzzedFilesController(MakeRunContext(context), key,
                                     PeerID::FromString("B200000000000000000000000000000000000002"));
  }

  std::shared_ptr<TransferSettings> settings = NewFuzzedFolderSettings();
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  std::shared_ptr<VavoFilesController> files;
};

std::unique_ptr<DirectTorrent> MakeTorrent(const Folder& folder, uint8_t mode) {
  std::unique_ptr<DirectTorrent> torrent;
  if ((mode & 1) != 0) {
    torrent =
        std::make_unique<DirectTorrent_v2>(folder.settings, folder.files->GetRunContext()->main_settings());
  } else {
    torrent =
        std::make_unique<DirectTorrent>(folder.settings, folder.files->GetRunContext()->main_settings());
  }
  const std::vector<uint8_t> hash((mode & 2) != 0 ? 20 : 0, 0x5A);
  torrent->entry = VavoFileEntry::ConstructForPathWithContent(*folder.key, PathVector("f.bin"), FuzzedFolderRoot(),
                                                              hash, 1, kFileSize, EntryType::kFile);
  torrent->key = folder.key;
  torrent->controller = folder.files;
  torrent->piece_count = 1;
  torrent->piece_length = PieceLengthFromCount(kFileSize, 1);
  torrent->pieces.Resize(1);
  torrent->hash_required = (mode & 8) != 0;
  return torrent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input is handled as the core message thread handles a peer's
  // bytes: under the core lock.
  CoreLock core_lock;
  if (size == 0) return 0;
  static const Folder* folder = new Folder();
  static HeldThreadWork* work = new HeldThreadWork();
  const uint8_t mode = data[0];
  const std::span<const uint8_t> bytes(data + 1, size - 1);

  auto peer = std::make_shared<VavoPeer>(folder->settings,
                                         PeerID::FromString("2000000000000000000000000000000000000001"), 0,
                                         nullptr, SettingsView(g_main_settings));
  peer->UpdateFound(SockAddr(), TRANSPORT::INPROC, 0x02070000, ByteVector(), false);
  {
    std::unique_ptr<DirectTorrent> torrent = MakeTorrent(*folder, mode);
    auto socket = std::make_shared<TunnelledSocket>(*folder->settings, work->config);
    torrent->peer = peer;
    torrent->SetState(BaseTorrentFile::State::kDownload);
    socket->SetListener(torrent.get());
    torrent->connections.push_back({peer, socket, false});
    DeliverInReads(*socket, bytes, mode, (mode & 4) != 0 ? 97 : 4096,
                   [&torrent] { return !torrent->connections.empty(); });
    if (torrent->received_payload.size() > bytes.size()) abort();
    if (torrent->received_payload.size() > 0) {
      torrent->VerifyPayload();
      const std::optional<std::span<const uint8_t>> file = torrent->GetInMemoryData();
      const int64_t want = torrent->received_entry ? torrent->received_entry->size : kFileSize;
      if (!torrent->verify_failed && (!file || static_cast<int64_t>(file->size()) != want)) abort();
    }
    torrent->KillPeers("");
    socket->Close();
    // What the torrent posted (its error notice holds a reference) goes
    // before the torrent does.
    GetVavoMessageThread()->DropPendingMessages();
  }
  GetVavoMessageThread()->DropPendingMessages();
  return 0;
}
