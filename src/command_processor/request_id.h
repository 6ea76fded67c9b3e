#pragma once
// VostrelCpu::RequestId: the identity of one console command, made from the
// command's "id" dictionary. Its key is the dictionary's JSON text, written
// with the members in key order, so two ids with the same members in another
// order are the same request; the job-run id ("job") routes the command to
// its job. Copyable value; any thread.

#include <string>
#include <string_view>

#include "codec/benc_dict.h"

namespace zuza {
namespace VostrelCpu {

class RequestId {
 public:
  explicit RequestId(const BencodedDict& id);
  // The id a stored key names. Throws std::runtime_error ("RequestId failed
  // parsing json " and the text) unless the text is a JSON object.
  static RequestId FromKey(std::string_view key);

  const std::string& GetKey() const { return key_; }
  // Empty when "job" is absent or not a string.
  const std::string& GetJobRunId() const { return job_run_id_; }
  const BencodedDict& GetId() const { return id_; }

  bool operator==(const RequestId& other) const { return key_ == other.key_; }

 private:
  std::string key_;
  std::string job_run_id_;
  BencodedDict id_;
};

}  // namespace VostrelCpu
}  // namespace zuza
