// Indexing a folder from nothing: a files controller with an empty database
// scans 100,000 small files (1 KiB each) in 1,000 folders plus 1 GiB of
// large files (16 of 64 MiB), hashing everything, through its real queue,
// worker pool, disk I/O and SQLite database. The baseline is the least such
// work can cost: one thread walking the same tree with readdir and reading
// every file through SHA-1. Reports files and bytes per second and
// `ratio_to_walk`, the scan's time over the walk's (the aim is 2 or less).
// Both start cold when the page cache can be dropped (as root):
// `cold` says whether it was.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_scratch.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "file_jobs/scan_options.h"
#include "files/file_ops.h"
#include "files_controller/vavo_files_controller.h"
#include "hashing/hashing_budget.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "jobs/worker_pool.h"
#include "platform/thread_record.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"

namespace zuza {

namespace {

constexpr int kTopFolders = 10;
constexpr int kFoldersEach = 100;
constexpr int kSmallEach = 100;
constexpr int kSmallSize = 1024;
constexpr int kLargeFiles = 16;
constexpr int64_t kLargeSize = int64_t{64} << 20;
constexpr int64_t kFiles = int64_t{kTopFolders} * kFoldersEach * kSmallEach + kLargeFiles;
constexpr int64_t kBytes = int64_t{kTopFolders} * kFoldersEach * kSmallEach * kSmallSize + kLargeFiles * kLargeSize;

BenchScratch& GetScratch() {
  static BenchScratch scratch("folder_scan");
  return scratch;
}

std::string Name(char kind, int index) {
  char name[16];
  snprintf(name, sizeof name, "%c%03d", kind, index);
  return name;
}

void WriteFile(const std::string& path, int64_t size, uint32_t seed) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return;
  std::vector<uint32_t> block(static_cast<size_t>(std::min<int64_t>(size, 1 << 20) / 4));
  for (int64_t written = 0; written < size;) {
    for (uint32_t& word : block) word = seed = seed * 1664525u + 1013904223u;
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(size - written, int64_t(block.size() * 4)));
    if (write(fd, block.data(), chunk) != static_cast<ssize_t>(chunk)) break;
    written += static_cast<int64_t>(chunk);
  }
  close(fd);
}

// The tree, made once in the scratch folder.
const std::string& TreeRoot() {
  static const std::string root = [] {
    const std::string path = GetScratch().path + "/tree";
    mkdir(path.c_str(), 0755);
    uint32_t seed = 1;
    for (int top = 0; top < kTopFolders; ++top) {
      const std::string top_path = path + "/" + Name('t', top);
      mkdir(top_path.c_str(), 0755);
      for (int folder = 0; folder < kFoldersEach; ++folder) {
        const std::string folder_path = top_path + "/" + Name('d', folder);
        mkdir(folder_path.c_str(), 0755);
        for (int file = 0; file < kSmallEach; ++file)
          WriteFile(folder_path + "/" + Name('f', file) + ".txt", kSmallSize, ++seed);
      }
    }
    const std::string large = path + "/large";
    mkdir(large.c_str(), 0755);
    for (int file = 0; file < kLargeFiles; ++file) WriteFile(large + "/" + Name('l', file) + ".bin", kLargeSize, ++seed);
    return path;
  }();
  return root;
}

bool DropPageCache() {
  sync();
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
  if (fd < 0) return false;
  const bool dropped = write(fd, "3", 1) == 1;
  close(fd);
  return dropped;
}

// One thread, readdir and SHA-1 of every file's bytes.
int64_t WalkAndHash(const std::string& path, EVP_MD_CTX* context, std::vector<unsigned char>& buffer) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return 0;
  int64_t files = 0;
  while (const dirent* item = readdir(dir)) {
    if (item->d_name[0] == '.') continue;
    const std::string child = path + "/" + item->d_name;
    if (item->d_type == DT_DIR) {
      files += WalkAndHash(child, context, buffer);
      continue;
    }
    const int fd = open(child.c_str(), O_RDONLY);
    if (fd < 0) continue;
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    ssize_t got;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) EVP_DigestUpdate(context, buffer.data(), size_t(got));
    unsigned char digest[EVP_MAX_MD_SIZE];
    EVP_DigestFinal_ex(context, digest, nullptr);
    close(fd);
    ++files;
  }
  closedir(dir);
  return files;
}

double TimeWalk(bool* cold) {
  *cold = DropPageCache();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::vector<unsigned char> buffer(1 << 20);
  const auto start = std::chrono::steady_clock::now();
  const int64_t files = WalkAndHash(TreeRoot(), context, buffer);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EVP_MD_CTX_free(context);
  return files == kFiles ? seconds : -1;
}

// The walk's time, measured once per process.
double WalkSeconds() {
  static const double seconds = [] {
    bool cold = false;
    return TimeWalk(&cold);
  }();
  return seconds;
}

void OnCore(const std::function<void()>& function) {
  std::promise<void> done;
  PostCallbackToMessageThread([&] {
    function();
    done.set_value();
  });
  done.get_future().wait();
}

void BM_ReaddirSha1Walk(benchmark::State& state) {
  TreeRoot();
  bool cold = false;
  for (auto _ : state) {
    const double seconds = TimeWalk(&cold);
    if (seconds < 0) state.SkipWithError("the walk missed files");
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
  state.SetBytesProcessed(state.iterations() * kBytes);
  state.counters["cold"] = cold ? 1 : 0;
}
BENCHMARK(BM_ReaddirSha1Walk)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void BM_ScanNewFolder(benchmark::State& state) {
  const std::string& root = TreeRoot();
  const double walk = WalkSeconds();
  const std::shared_ptr<TransferSettings>& root_settings = GetScratch().settings;
  auto pool = std::make_shared<WorkerPool>(static_cast<int32_t>(std::thread::hardware_concurrency()));
  auto disk_io = std::make_shared<DiskIO>(root_settings, SettingsView(g_main_settings));
  ThreadRecord record;
  GetVavoMessageThread()->AttachWorkerPool(pool);
  GetVavoMessageThread()->AttachDiskIO(disk_io);
  GetVavoMessageThread()->Start(&record, nullptr);
  RunContext budget_context{SettingsView(g_main_settings)};
  budget_context.set_settings(root_settings);
  budget_context.set_worker_pool(pool);
  budget_context.set_disk_io(disk_io);
  auto budget = std::make_shared<HashingBudget>(MakeRunContext(budget_context), 64);
  const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite());

  bool cold = false;
  double scanned = 0;
  int run = 0;
  for (auto _ : state) {
    const std::string storage = GetScratch().path + "/storage" + std::to_string(run++);
    mkdir(storage.c_str(), 0755);
    SetStoragePath(storage);
    RemoveDirectoryTree((root + "/.vavo").c_str());
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(std::make_shared<TransferSettings>(root_settings));
    context.set_worker_pool(pool);
    context.set_disk_io(disk_io);
    context.set_hashing_budget(budget);
    std::shared_ptr<VavoFilesController> controller = VavoFilesController::Create(MakeRunContext(context), 0);
    OnCore([&] { controller->InitNew(root, key, 0, false, false, nullptr, disk_io, nullptr, {}); });
    for (bool ready = false; !ready; std::this_thread::sleep_for(std::chrono::milliseconds(1)))
      OnCore([&] { ready = controller->IsInitialized() && controller->IsQueueIdle(); });
    cold = DropPageCache();

    std::atomic<bool> finished{false};
    const auto start = std::chrono::steady_clock::now();
    OnCore([&] {
      ScanOptions options;
      options.state = std::make_shared<SharedScanState>([&finished](SharedScanState&) { finished = true; });
      controller->QueueScanFolder(root, options);
    });
    for (bool idle = false; !idle; std::this_thread::sleep_for(std::chrono::milliseconds(1)))
      OnCore([&] { idle = finished && controller->IsQueueIdle(); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    scanned += seconds;

    int64_t entries = 0;
    OnCore([&] {
      entries = static_cast<int64_t>(controller->GetTree().GetNodeCount());
      controller->Stop();
    });
    controller.reset();
    // The files, their 1,000 folders, the 10 above them, "large", the root.
    if (entries != kFiles + kTopFolders * kFoldersEach + kTopFolders + 2) state.SkipWithError("entries missing");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
  state.SetBytesProcessed(state.iterations() * kBytes);
  state.counters["cold"] = cold ? 1 : 0;
  state.counters["ratio_to_walk"] = walk > 0 ? scanned / static_cast<double>(state.iterations()) / walk : 0;

  GetVavoMessageThread()->Stop(&record);
  GetVavoMessageThread()->DropPendingMessages();
  GetVavoMessageThread()->AttachWorkerPool(nullptr);
}
BENCHMARK(BM_ScanNewFolder)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace

}  // namespace zuza
