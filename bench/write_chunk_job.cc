// Writing a download into its suffix file: 32 KiB WriteChunkJobs queued on
// the folder's disk thread, completed on the core thread, against a plain
// pwrite loop of the same chunks into a file of its own. Reports bytes per
// second; the file is 64 MiB.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench_scratch.h"
#include "on_core.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "entries/vavo_file_entry.h"
#include "files/disk_buffer.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "jobs/worker_pool.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "torrent/file_storage.h"
#include "torrent/torrent_file.h"
#include "torrent/torrent_job.h"
#include "torrent/suffix_write_job.h"

namespace zuza {

namespace {

constexpr uint64_t kChunk = 32 * 1024;
constexpr uint64_t kFileSize = 64 * 1024 * 1024;

// A torrent file whose peer work is not part of what is measured.
class BenchTorrentFile final : public TorrentFile {
 public:
  using TorrentFile::TorrentFile;

  void OnMetadataLoaded() override {}
  void Load() override {}
  void Remove(std::string_view /*reason*/) override { removed = true; }
  void Tick() override {}
  void PrintState() override {}
  bool WantsConnections() override { return false; }
  bool ShouldUnload() override { return false; }
  void OnIncomingConnection(std::shared_ptr<PeerConnection> /*connection*/) override {}
  bool ConnectPeer(const std::shared_ptr<VavoPeer>& /*peer*/, TunnelledSocketOpener& /*discovery*/) override {
    return false;
  }
  void KillPeers(std::string_view /*reason*/) override {}
  std::vector<std::shared_ptr<VavoPeer>> GetConnections() const override { return {}; }
  uint64_t GetUnwrittenBytes() const override { return 0; }
};

std::shared_ptr<DiskBuffer> ChunkBuffer() {
  std::shared_ptr<DiskBuffer> buffer = DiskBuffer::Allocate(kChunk);
  for (uint64_t i = 0; i < kChunk; ++i) buffer->data()[i] = static_cast<uint8_t>(i);
  return buffer;
}

void BM_WriteChunkJobs(benchmark::State& state) {
  BenchScratch scratch("write_chunk_job");
  auto pool = std::make_shared<WorkerPool>(2);
  auto disk_io = std::make_shared<DiskIO>(scratch.settings, SettingsView(g_main_settings));
  CoreThreadRun core(pool, disk_io);
  RunContext context{SettingsView(g_main_settings)};
  auto folder_settings = std::make_shared<TransferSettings>(scratch.settings);
  context.set_settings(folder_settings);
  context.set_worker_pool(pool);
  context.set_disk_io(disk_io);
  std::shared_ptr<VavoFilesController> controller = VavoFilesController::Create(MakeRunContext(context), 0);
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  mkdir((scratch.path + "/.vavo").c_str(), 0755);
  std::unique_ptr<BenchTorrentFile> torrent = OnCore([&] {
    controller->SetUpNew(scratch.path, key, false, nullptr, disk_io, {});
    const std::vector<uint8_t> hash(20, 0xAB);
    VavoFileEntry made = VavoFileEntry::ConstructForPathWithContent(
        *key, PathVector("big.bin"), controller->GetRootPath(), hash, kFileSize / kChunk,
        static_cast<int64_t>(kFileSize), EntryType::kFile);
    made.state = EntryState::kCreated;
    auto made_torrent = std::make_unique<BenchTorrentFile>(folder_settings, RunContext(SettingsView(g_main_settings)));
    made_torrent->InitDownload(controller->InsertEntry(made), controller, nullptr, nullptr);
    return made_torrent;
  });
  const std::shared_ptr<DiskBuffer> buffer = ChunkBuffer();

  for (auto _ : state) {
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> all = finished->get_future();
    OnCore([&] {
      auto left = std::make_shared<uint64_t>(kFileSize / kChunk);
      for (uint64_t offset = 0; offset < kFileSize; offset += kChunk) {
        auto completion = [left, finished](uint32_t /*error*/) {
          if (--*left == 0) finished->set_value();
        };
        torrent->QueueDiskJob(TorrentJobPtr(new WriteChunkJob(torrent.get(), completion, offset, buffer)), true);
      }
      return true;
    });
    all.wait();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));

  // The jobs' references are given back on the core thread after the last
  // completion.
  while (OnCore([&] { return torrent->GetRefCount(); }) != 0) {
  }
  OnCore([&] {
    torrent.reset();
    controller->Stop();
    return true;
  });
  controller.reset();
}
BENCHMARK(BM_WriteChunkJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PwriteLoop(benchmark::State& state) {
  BenchScratch scratch("write_chunk_pwrite");
  const std::string path = scratch.path + "/big.bin";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
  const std::shared_ptr<DiskBuffer> buffer = ChunkBuffer();
  for (auto _ : state) {
    for (uint64_t offset = 0; offset < kFileSize; offset += kChunk) {
      if (pwrite(fd, buffer->data(), kChunk, static_cast<off_t>(offset)) != static_cast<ssize_t>(kChunk)) {
        state.SkipWithError("pwrite failed");
        break;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
  close(fd);
}
BENCHMARK(BM_PwriteLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace zuza
