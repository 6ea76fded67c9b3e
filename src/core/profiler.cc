#include "core/profiler.h"

#include "base/no_destructor.h"
#include "platform/affinity_masks.h"
#include "platform/event_object.h"
#include "settings/settings_view_slot.h"
#include "settings/storage_path.h"

namespace zuza {

namespace {

constexpr uint32_t kWriterWaitMs = 2000;

// Apart from the profiler itself, which is made on first use and counts its
// first rotation from then: taking no sample must not make it.
SettingsViewSlot& SamplingSettings() {
  static NoDestructor<SettingsViewSlot> settings;
  return *settings;
}

bool IsProfilerEnabled() { return SamplingSettings().IsOn(&MainSettings::profiler_enabled); }

}  // namespace

Profiler::Profiler() = default;

Profiler::~Profiler() { StopWriter(); }

uintptr_t Profiler::Run() {
  // Without a storage folder the samples are dropped: an empty path opens no file.
  writer_.Open(GetStorageFilePath("profiler.dat").value_or(std::string()));
  std::vector<std::shared_ptr<ProfilerMessage>> batch;
  while (!stop_flag_.load(std::memory_order_seq_cst)) {
    WaitEventObject(wake_event_, kWriterWaitMs);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch.swap(pending_);
    }
    writer_.Write(batch);
    batch.clear();
  }
  writer_.Close();
  return 0;
}

bool Profiler::StartWriter() {
  if (record_.active) return true;
  stop_flag_.store(false, std::memory_order_seq_cst);
  return Start(&record_, GetThreadAffinityMask(kAffinityMessageThread));
}

void Profiler::StopWriter() { Stop(&record_); }

void Profiler::Queue(std::shared_ptr<ProfilerMessage> sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(std::move(sample));
}

Profiler* GetProfiler() {
  static NoDestructor<Profiler> profiler;
  return profiler.get();
}

void SetProfilerSettings(std::optional<SettingsView> settings) { SamplingSettings().Set(settings); }

std::shared_ptr<ProfilerMessage> StartProfilerSample(int32_t kind) {
  if (!IsProfilerEnabled()) return nullptr;
  return std::make_shared<ProfilerMessage>(kind, std::nullopt);
}

std::shared_ptr<ProfilerMessage> StartProfilerSampleWithText(int32_t kind, std::string_view text) {
  if (!IsProfilerEnabled()) return nullptr;
  return std::make_shared<ProfilerMessage>(kind, text);
}

void FinishProfilerSample(const std::shared_ptr<ProfilerMessage>& sample, uint64_t size) {
  if (!sample || !IsProfilerEnabled()) return;
  sample->Finish(size);
  GetProfiler()->Queue(sample);
}

}  // namespace zuza
