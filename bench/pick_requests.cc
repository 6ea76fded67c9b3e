// Picking block requests for a connection on a 100,000-piece download with a
// peer that lacks pieces (rarest first: every pick sorts and shuffles the
// candidates), each pick's requests given back so that every pick starts
// from the same state. Reports picks per second, against a yardstick of a
// stable sort of 100,000 keys.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bench_scratch.h"
#include "on_core.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "platform/thread_record.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

constexpr uint64_t kPieces = 100000;
constexpr uint64_t kPieceSize = 65536;
// Picks per trip to the core thread.
constexpr int kPicksPerBatch = 100;

void BM_PickRequests(benchmark::State& state) {
  BenchScratch scratch("pick_requests");
  ThreadRecord record;
  GetVavoMessageThread()->Start(&record, nullptr);
  RunContext context{SettingsView(g_main_settings)};
  auto folder_settings = std::make_shared<TransferSettings>(scratch.settings);
  context.set_settings(folder_settings);
  std::shared_ptr<VavoFilesController> controller = VavoFilesController::Create(MakeRunContext(context), 0);
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  mkdir((scratch.path + "/.vavo").c_str(), 0755);
  std::unique_ptr<TorrentFile> torrent = OnCore([&] {
    controller->SetUpNew(scratch.path, key, false, nullptr, nullptr, {});
    const std::vector<uint8_t> hash(20, 0xAB);
    VavoFileEntry made = VavoFileEntry::ConstructForPathWithContent(
        *key, PathVector("big.bin"), controller->GetRootPath(), hash, kPieces,
        static_cast<int64_t>(kPieces * kPieceSize), EntryType::kFile);
    made.state = EntryState::kCreated;
    auto made_torrent = std::make_unique<TorrentFile>(folder_settings, RunContext(SettingsView(g_main_settings)));
    made_torrent->SetState(BaseTorrentFile::State::kDownload);
    made_torrent->InitDownload(controller->InsertEntry(made), controller, nullptr, nullptr);
    // Some spread of availability, so that the sort has work to do.
    for (uint64_t piece = 0; piece < made_torrent->piece_count; ++piece) {
      made_torrent->piece_states[piece].availability = static_cast<uint16_t>(piece * 7919 % 13);
    }
    return made_torrent;
  });
  // A peer that lacks a piece ends the in-order start for good.
  auto leech = std::make_shared<PeerConnection>(folder_settings, torrent->main_settings);
  leech->peer_piece_count = 1;
  OnCore([&] {
    torrent->connections.push_back(leech);
    return true;
  });
  const std::vector<uint8_t> peer_bits(PieceBitmapBytes(kPieces), 0xFF);
  const std::vector<uint64_t> recent = {17, 4242, 99000};
  std::srand(1);

  int64_t picks = 0;
  for (auto _ : state) {
    const uint64_t written = OnCore([&] {
      uint64_t total = 0;
      std::vector<ChunkID> out(16);
      for (int i = 0; i < kPicksPerBatch; ++i) {
        const uint64_t n = torrent->PickRequests(nullptr, peer_bits, out, 1 << 20, out.size(), -1, 32768, 0, recent);
        total += n;
        for (uint64_t j = 0; j < n; ++j) torrent->ReleaseChunkRequest(out[j], false);
      }
      return total;
    });
    benchmark::DoNotOptimize(written);
    picks += kPicksPerBatch;
  }
  state.SetItemsProcessed(picks);

  OnCore([&] {
    torrent->connections.clear();
    torrent.reset();
    controller->Stop();
    return true;
  });
  leech.reset();
  controller.reset();
  GetVavoMessageThread()->Stop(&record);
  GetVavoMessageThread()->DropPendingMessages();
}
BENCHMARK(BM_PickRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: one stable sort of as many keys as the picker sorts.
void BM_StableSortOfAsManyKeys(benchmark::State& state) {
  std::vector<std::pair<uint32_t, uint64_t>> keys(kPieces);
  for (auto _ : state) {
    for (uint64_t piece = 0; piece < kPieces; ++piece) keys[piece] = {static_cast<uint32_t>(piece * 7919 % 13), piece};
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    benchmark::DoNotOptimize(keys.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StableSortOfAsManyKeys)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace zuza
