#include "command_processor/in_memory_response_cache.h"

#include <utility>

#include "codec/bencoding.h"
#include "command_processor/abstract_request.h"

namespace zuza {
namespace VostrelCpu {

Worker::JobPtr InMemoryResponseCache::CacheEntryWriteJob(const RequestId& id, ByteVector&& reply) {
  replies_.try_emplace(id.GetKey(), Stored{id.GetJobRunId(), std::move(reply)});
  return nullptr;
}

Worker::JobPtr InMemoryResponseCache::CacheEntryReadJob(const RequestId& id, std::weak_ptr<ITaskCallback> callback,
                                                        MissHandler on_miss) {
  const auto found = replies_.find(id.GetKey());
  BencEntity value;
  if (found == replies_.end() ||
      !ParseBencodedWhole(found->second.reply.data(), found->second.reply.size(), &value) || !value.IsDict()) {
    ForgetId(id);
    if (on_miss) on_miss();
    return nullptr;
  }
  if (std::shared_ptr<ITaskCallback> job = callback.lock()) job->OnReply(nullptr, *value.AsDict());
  return nullptr;
}

Worker::JobPtr InMemoryResponseCache::RemoveJobEntryByKeyJob(const RequestId& id) {
  replies_.erase(id.GetKey());
  return nullptr;
}

Worker::JobPtr InMemoryResponseCache::RemoveEntriesByJobRunIdsJob(std::set<std::string>&& ids) {
  std::erase_if(replies_, [&ids](const auto& entry) { return ids.contains(entry.second.job_run_id); });
  return nullptr;
}

}  // namespace VostrelCpu
}  // namespace zuza
