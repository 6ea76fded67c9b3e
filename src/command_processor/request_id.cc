#include "command_processor/request_id.h"

#include <stdexcept>

#include "codec/json_reader.h"

namespace zuza {
namespace VostrelCpu {

namespace {

std::string JobRunIdOf(const BencodedDict& id) {
  const BencEntity* job = id.Find("job");
  return job && job->IsString() ? job->GetString() : std::string();
}

}  // namespace

RequestId::RequestId(const BencodedDict& id) : key_(id.ToJson()), job_run_id_(JobRunIdOf(id)), id_(id) {}

RequestId RequestId::FromKey(std::string_view key) {
  BencJson json;
  const bool whole = json.Parse(key.data(), static_cast<ptrdiff_t>(key.size())) == kJsonOk &&
                     json.Parse(nullptr) == kJsonOk;
  const BencodedDict* id = whole && json.Root().Size() > 0 ? json.Root().GetDictConst(0) : nullptr;
  if (!id) throw std::runtime_error("RequestId failed parsing json " + std::string(key));
  return RequestId(*id);
}

}  // namespace VostrelCpu
}  // namespace zuza
