#include "jobs/worker_job.h"

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "base/log.h"
#include "base/no_destructor.h"
#include "jobs/job_activity_info.h"
#include "jobs/job_activity_monitor.h"

namespace zuza {

namespace {

// The class's demangled name; the program's own types without their
// namespace, as reports name them.
std::string ReadableTypeName(const std::type_info& type) {
  const char* raw = type.name();
  if (*raw == '*') ++raw;
  int status = 0;
  char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  std::string name = demangled && status == 0 ? demangled : raw;
  std::free(demangled);
  const size_t prefix = name.find("class ");
  if (prefix != std::string::npos) name.erase(prefix, 6);
  if (name.starts_with("zuza::")) name.erase(0, 6);
  return name;
}

}  // namespace

void Worker::JobDeleter::operator()(Job* job) const {
  if (!job) return;
  // Detached before the destructor runs: the monitor may be reading the
  // derived parts of the job under its mutex until it has forgotten it.
  if (std::shared_ptr<JobActivityMonitor> monitor = job->monitor_.lock())
    monitor->OnJobDeleted(job, job->pending_in_monitor_);
  delete job;
}

Worker::Job::~Job() = default;

bool Worker::Job::OnAsyncDone() {
  return true;
}

const std::type_info& Worker::Job::GetOrderType() const {
  return typeid(Worker::Job);
}

bool Worker::Job::IsBeforeOnDisk(const JobPtr&) const {
  return false;
}

void Worker::Job::SetCompletionQueue(uint32_t id) {
  completion_queue_ = id;
}

bool Worker::Job::ReadyToComplete() {
  return true;
}

bool Worker::Job::IsBefore(const JobPtr&) const {
  return false;
}

int32_t Worker::Job::GetIoKind() const {
  return 1;
}

int64_t Worker::Job::GetWorkerHint() const {
  return -1;
}

bool Worker::Job::IsAsync() const {
  return false;
}

void Worker::Job::CancelAsync() {}

std::string Worker::Job::GetDescription() const {
  return std::string();
}

const char* Worker::Job::GetTypeName() const {
  // One text per class for the whole process, made at the first ask: each
  // job held one of its own, and a scan or a state sync of a million files
  // queues a job per file. The monitor may ask from another thread than the
  // one running the job.
  static NoDestructor<std::mutex> mutex;
  static NoDestructor<std::unordered_map<std::type_index, std::string>> names;
  const std::type_info& type = typeid(*this);
  const std::lock_guard<std::mutex> lock(*mutex);
  auto [at, made] = names->try_emplace(std::type_index(type));
  if (made) at->second = ReadableTypeName(type);
  return at->second.c_str();
}

void Worker::Job::SetActivity(Activity activity, const std::shared_ptr<JobActivityMonitor>& monitor) {
  if (activity == kNoActivity || !monitor) return;
  const Activity current = GetActivity();
  if (current == kNoActivity || current == kDetectStuck) {
    activity_.store(activity, std::memory_order_relaxed);
    monitor_ = monitor;
    return;
  }
  if (activity == kDetectStuck || activity == current) return;
  LogLine("Attempt to change activity from %s(%d) to %s(%d)", GetJobActivityInfo(current).name, current,
          GetJobActivityInfo(activity).name, activity);
}

void Worker::Job::NotifyQueued() {
  if (GetActivity() == kNoActivity) return;
  if (std::shared_ptr<JobActivityMonitor> monitor = monitor_.lock()) {
    monitor->OnJobQueued(this);
    pending_in_monitor_ = true;
  }
}

bool Worker::Job::Execute() {
  pending_in_monitor_ = false;
  // Held for the whole run; the job itself may be gone once Run answers false.
  std::shared_ptr<JobActivityMonitor> monitor = monitor_.lock();
  if (monitor) monitor->OnJobStarted(this);
  return Run();
}

void Worker::Job::FinishActivity() {
  if (GetActivity() == kNoActivity) return;
  if (std::shared_ptr<JobActivityMonitor> monitor = monitor_.lock()) monitor->OnJobFinished(this);
}

void Worker::Job::SetActivityText(Activity activity, std::string text) {
  if (activity == kNoActivity || text.empty()) return;
  if (std::shared_ptr<JobActivityMonitor> monitor = monitor_.lock())
    monitor->SetActivityNote(activity, std::move(text));
}

Worker::OrderedJob::OrderedJob(std::shared_ptr<JobSequence> sequence)
    : sequence_number_(sequence->next_to_issue++), sequence_(std::move(sequence)) {}

const std::type_info& Worker::OrderedJob::GetOrderType() const {
  return typeid(Worker::OrderedJob);
}

bool Worker::OrderedJob::ReadyToComplete() {
  if (sequence_number_ != sequence_->next_to_complete) return false;
  ++sequence_->next_to_complete;
  return true;
}

bool Worker::OrderedJob::IsBefore(const JobPtr& other) const {
  const auto* ordered = dynamic_cast<const OrderedJob*>(other.get());
  if (!ordered || ordered->GetOrderType() != typeid(Worker::OrderedJob)) return false;
  return static_cast<int32_t>(sequence_number_) < static_cast<int32_t>(ordered->sequence_number_);
}

}  // namespace zuza
