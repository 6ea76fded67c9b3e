#pragma once
// The profiler: an optional timing recorder. While the setting
// profiler_enabled is on (read live from the settings the manager hands in
// at its start, SetProfilerSettings; off, its default, until then),
// instrumented code takes samples (StartProfilerSample, FinishProfilerSample)
// on any thread; finished samples wait in the profiler's pending list until
// its writer thread takes them, at most every 2 seconds (queueing does not
// wake it), and writes their lines to profiler.dat in the storage folder
// (core/profiler_writer.h).
//
// The process-wide profiler (GetProfiler) is made on first use and never
// destroyed. Its writer thread runs between StartWriter and StopWriter, which
// the manager calls from one thread; samples may be taken while it is stopped
// and wait for it. With the setting off, taking a sample costs one flag test.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/profiler_message.h"
#include "core/profiler_writer.h"
#include "platform/alertable_thread.h"
#include "platform/thread_record.h"
#include "settings/settings_view.h"

namespace zuza {

// The sample kind of one pass of the core message thread.
constexpr int32_t kProfilerKindMessageThreadPass = 16;

class Profiler : public AlertableThread {
 public:
  Profiler();
  ~Profiler() override;

  // The writer loop: opens profiler.dat, then every 2 seconds (or on Wake)
  // writes the samples queued meanwhile; at the stop request writes what is
  // buffered and closes the file.
  uintptr_t Run() override;

  // Starts the writer thread, placed as the core message thread is; true
  // when it runs (also when it already did).
  bool StartWriter();
  // Stops and joins it; nothing when it does not run.
  void StopWriter();

  // Queues a finished sample for the writer. Any thread.
  void Queue(std::shared_ptr<ProfilerMessage> sample);

 private:
  using AlertableThread::Start;
  using AlertableThread::Stop;

  std::mutex mutex_;
  std::vector<std::shared_ptr<ProfilerMessage>> pending_;  // guarded by mutex_
  ProfilerWriter writer_;  // the writer thread's, or the owner's while it is stopped
  ThreadRecord record_;
};

Profiler* GetProfiler();

// The settings profiler_enabled is read from; nullopt (a test done with its
// own record) turns sampling off again. Any thread.
void SetProfilerSettings(std::optional<SettingsView> settings);

// A started sample; null while profiler_enabled is off.
std::shared_ptr<ProfilerMessage> StartProfilerSample(int32_t kind);
std::shared_ptr<ProfilerMessage> StartProfilerSampleWithText(int32_t kind, std::string_view text);
// Finishes the sample with the amount and queues it on the process-wide
// profiler; nothing for null or while profiler_enabled is off.
void FinishProfilerSample(const std::shared_ptr<ProfilerMessage>& sample, uint64_t size);

}  // namespace zuza
