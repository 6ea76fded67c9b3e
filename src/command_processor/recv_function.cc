#include "command_processor/recv_function.h"

#include <exception>
#include <string>
#include <vector>

#include "base/log.h"
#include "codec/benc_list.h"
#include "command_processor/log_masks.h"

namespace zuza {
namespace VostrelCpu {

namespace {

struct ResponseRow {
  const char* key;
  CheckRecvFunction::ResponseKind kind;
};

// "opts" "response" key, the kind it asks for; the reply key is the same.
constexpr ResponseRow kResponseRows[] = {
    {"location", CheckRecvFunction::kLocation},
    {"missingFiles", CheckRecvFunction::kMissingFiles},
};

}  // namespace

RecvFunction::RecvFunction(const BencodedDict& command, ITaskCallback* callback)
    : TimedBasicVavoFunction(command, callback, "ro_secret") {}

ByteVector RecvFunction::GetFolderHash(VostrelCpuVavoFolder* folder) {
  return SettledHash(folder->GetReceivedTreeHash());
}

CheckRecvFunction::CheckRecvFunction(const BencodedDict& command, ITaskCallback* callback)
    : TimedBasicVavoFunction(command, callback, "ro_secret") {
  const BencodedDict* opts = command.GetDictConst("opts");
  const BencodedDict* response = opts ? opts->GetDictConst("response") : nullptr;
  if (!response) return;
  response_kinds_.clear();
  for (const ResponseRow& row : kResponseRows) {
    if (response->GetBool(row.key, false)) response_kinds_.insert(row.kind);
  }
}

ByteVector CheckRecvFunction::GetFolderHash(VostrelCpuVavoFolder* folder) {
  return SettledHash(folder->GetReceivedTreeHash());
}

BencodedDict CheckRecvFunction::FillReply(VostrelCpuVavoFolder* folder, const ByteVector& hash) const {
  BencodedDict reply;
  reply.SetText("hash", hash.ToString());
  if (response_kinds_.contains(kLocation)) reply.SetText("location", GetLocation());
  if (response_kinds_.contains(kMissingFiles)) {
    BencodedList* missing = reply.AddList("missingFiles");
    for (const std::string& path : folder->GetMissingFiles()) missing->AppendText(path.c_str());
  }
  return reply;
}

bool CheckRecvFunction::CheckCompletion(VostrelCpuVavoFolder* folder) {
  ByteVector hash;
  try {
    hash = GetFolderHash(folder);
  } catch (const std::exception&) {
    return false;
  }
  LogMaskedStrict(kLogCpuRequest, "Check recv found folder id=%Lu is idle, removing and completing",
                  folder->GetId());
  // The reply is read before the job stops the folder and queues its
  // removal.
  const BencodedDict reply = FillReply(folder, hash);
  callback()->RemoveFolder(folder);
  Detach();
  Complete(BencView(reply));
  return true;
}

}  // namespace VostrelCpu
}  // namespace zuza
