// Walking a tree of 100,000 files in 1,000 folders (10 folders of 100
// folders of 100 files): with DirectoryIterator, and with a plain recursive
// opendir/readdir walk as the baseline; the ratio of their items_per_second
// is the figure to compare (the iterator adds its UTF-8 check of each name and
// a shared enumerator per folder). Both trust the listing's type and look at
// an entry with lstat only when the listing cannot tell.
//
// The recursive Subscribe of the folder change notifier over the same tree
// (1,011 watches, folders found the same way) is timed per whole tree.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "files/directory_iterator.h"
#include "files/vavo_file_info.h"
#include "notifier/vavo_folder_notify.h"
#include "notifier/vavo_folder_notify_callback.h"

namespace zuza {

namespace {

constexpr int kTopFolders = 10;
constexpr int kFoldersEach = 100;
constexpr int kFilesEach = 100;
constexpr int64_t kFiles = int64_t{kTopFolders} * kFoldersEach * kFilesEach;

std::string Name(char kind, int index) {
  char name[16];
  snprintf(name, sizeof name, "%c%03d", kind, index);
  return name;
}

// The tree, made once under TMPDIR and removed at exit.
class Tree {
 public:
  Tree() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zuza_bench_XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    root_ = pattern;
    ForEach([](const std::string& path, bool folder) {
      if (folder) {
        mkdir(path.c_str(), 0755);
      } else {
        close(open(path.c_str(), O_CREAT | O_WRONLY, 0644));
      }
    });
  }
  ~Tree() {
    if (root_.empty()) return;
    // The files first, then the folders, emptied.
    ForEach([](const std::string& path, bool folder) {
      if (!folder) unlink(path.c_str());
    });
    for (int top = 0; top < kTopFolders; ++top) {
      const std::string top_path = root_ + "/" + Name('t', top);
      for (int folder = 0; folder < kFoldersEach; ++folder)
        rmdir((top_path + "/" + Name('d', folder)).c_str());
      rmdir(top_path.c_str());
    }
    rmdir(root_.c_str());
  }

  const std::string& root() const { return root_; }

 private:
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (int top = 0; top < kTopFolders; ++top) {
      const std::string top_path = root_ + "/" + Name('t', top);
      visit(top_path, true);
      for (int folder = 0; folder < kFoldersEach; ++folder) {
        const std::string folder_path = top_path + "/" + Name('d', folder);
        visit(folder_path, true);
        for (int file = 0; file < kFilesEach; ++file) visit(folder_path + "/" + Name('f', file), false);
      }
    }
  }

  std::string root_;
};

const Tree& GetTree() {
  static const Tree tree;
  return tree;
}

int64_t WalkWithIterator(const std::string& path) {
  int64_t files = 0;
  for (DirectoryIterator it(path); !it.AtEnd(); it.Next()) {
    if (it->GetError() != 0) break;
    DirectoryEntryType type = it->GetEntryType();
    if (type == DirectoryEntryType::kUnknown &&
        GetVavoFileInfoFromEnum(path, *it).GetEntryType() == FileEntryType::kDirectory) {
      type = DirectoryEntryType::kDirectory;
    }
    if (type == DirectoryEntryType::kDirectory) {
      files += WalkWithIterator(path + "/" + it->GetName());
    } else {
      ++files;
    }
  }
  return files;
}

int64_t WalkWithReaddir(const std::string& path) {
  int64_t files = 0;
  DIR* dir = opendir(path.c_str());
  if (!dir) return 0;
  while (const dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status;
      folder = lstat((path + "/" + entry->d_name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }
    if (folder) {
      files += WalkWithReaddir(path + "/" + entry->d_name);
    } else {
      ++files;
    }
  }
  closedir(dir);
  return files;
}

template <int64_t (*Walk)(const std::string&)>
void BM_Walk(benchmark::State& state) {
  const std::string& root = GetTree().root();
  for (auto _ : state) {
    const int64_t files = Walk(root);
    if (files != kFiles) state.SkipWithError("the walk missed files");
    benchmark::DoNotOptimize(files);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}
BENCHMARK(BM_Walk<WalkWithReaddir>)->Name("BM_WalkReaddir")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk<WalkWithIterator>)->Name("BM_WalkDirectoryIterator")->Unit(benchmark::kMillisecond);

class NoCallback : public VavoFolderNotifyCallback {
 public:
  void OnNotifyFileChange(const std::string&) override {}
  void OnNotifyAttrChange(const std::string&) override {}
  void OnNotifyFileRename(const std::string&, const std::string&) override {}
};

// Each iteration a fresh notifier (its watches go with it), as at start-up.
void BM_SubscribeRecursive(benchmark::State& state) {
  const std::string& root = GetTree().root();
  NoCallback callback;
  for (auto _ : state) {
    state.PauseTiming();  // the notifier's start and stop are not Subscribe's
    auto notifier = std::make_unique<VavoFolderNotify>(&callback);
    state.ResumeTiming();
    notifier->Subscribe(root, true);
    state.PauseTiming();
    notifier.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SubscribeRecursive)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace zuza
