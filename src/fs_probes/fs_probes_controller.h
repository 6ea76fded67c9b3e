#pragma once
// FSProbesController: what a synchronised folder's file system really does,
// measured once in the folder with the scratch file ".fsprobe" and kept in
// the folder's saved state ("fs_probes"): whether exclusive creation works,
// whether user extended attributes are kept, whether POSIX asynchronous I/O
// works, and how far modification times are rounded. A result is measured
// only while it is not taken.
//
// Threads: TakeProbes runs on a worker thread while the files controller
// reads the results on its own; each result is published atomically, its
// taken flag after the value, so a reader that sees the flag sees the value.
// Init, SetPath and GetPath must not overlap TakeProbes, which may move path
// to its parent; Save and the results may be read at any time.
//
// Failures are logged (category 2, "FC[<name>]: ") and leave the result
// untaken or false; nothing is raised.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zuza {

class BencodedDict;
class TransferSettings;
class VavoSerializer;

class FSProbesController {
 public:
  // A probe's answer: the value is stored before the flag is published.
  template <typename T>
  class Result {
   public:
    void Record(T v) {
      value.store(v, std::memory_order_relaxed);
      taken.store(true, std::memory_order_release);
    }
    bool IsTaken() const { return taken.load(std::memory_order_acquire); }
    // The value once taken.
    std::optional<T> Get() const {
      if (!IsTaken()) return std::nullopt;
      return value.load(std::memory_order_relaxed);
    }

   private:
    std::atomic<T> value{};
    std::atomic<bool> taken{false};
  };

  // Loads the taken results from the dictionary's "fs_probes" entry.
  void Init(std::shared_ptr<TransferSettings> folderSettings, std::string folderPath, char pathSeparator,
            const BencodedDict& saved, std::string folderLogName);
  void SetPath(std::string folderPath, char pathSeparator);
  // Runs every probe not taken yet, then removes the scratch file.
  void TakeProbes();
  // "fs_probes" and a dictionary of the taken results.
  void Save(VavoSerializer* out) const;

  bool IsStarted() const { return started.load(std::memory_order_acquire); }
  const std::string& GetPath() const { return path; }

  std::shared_ptr<TransferSettings> settings;
  std::string path;
  char separator = '/';
  std::string logName;
  std::atomic<bool> started{false};
  // Only a loaded value sets it; nothing measures it on this platform.
  Result<bool> finalPathByHandleApi;
  Result<bool> openCreateNewApi;
  Result<bool> alternateDataStreams;
  Result<bool> asyncIoSupported;
  // The largest difference in seconds seen between a modification time
  // written and the one read back.
  Result<int32_t> mtimeResolution;

  static constexpr const char* probeFileName = ".fsprobe";

 private:
  void TakeOpenCreateNewProbe();
  void TakeStreamProbe();
  // Blocks until each request completes, however long that takes: the
  // buffers it hands out live on its stack.
  void TakeAsyncIOProbe();
  void TakeMtimeProbe();
  // path and the scratch file's name joined with empty parts dropped.
  std::string ProbePath() const;
};

}  // namespace zuza
