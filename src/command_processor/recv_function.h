#pragma once
// VostrelCpu::RecvFunction: the "recvfiles" command. It receives the folder
// of the read-only secret (or the listed files of it) into the location and
// replies with the folder's hash once nothing is left to receive and the
// hash has moved on from the one it had when the command started.
//
// VostrelCpu::CheckRecvFunction: the "checkrecv" command. It replies as soon
// as the folder has nothing left to receive, with the hash and, as "opts"
// "response" asks ({"location": 1, "missingFiles": 1}; the location alone
// without it), the location and the files still missing; then the folder is
// stopped and removed.
//
// Threads: the core message thread.

#include <set>

#include "command_processor/basic_vavo_function.h"

namespace zuza {
namespace VostrelCpu {

class RecvFunction final : public TimedBasicVavoFunction {
 public:
  RecvFunction(const BencodedDict& command, ITaskCallback* callback);

  // Only with a higher retry.
  bool Supersedes(const BasicVavoFunction& earlier) const override { return GetRetry() > earlier.GetRetry(); }
  ByteVector GetFolderHash(VostrelCpuVavoFolder* folder) override;
};

class CheckRecvFunction final : public TimedBasicVavoFunction {
 public:
  // What the reply carries besides the hash.
  enum ResponseKind : int32_t { kLocation = 0, kMissingFiles = 1 };

  CheckRecvFunction(const BencodedDict& command, ITaskCallback* callback);

  // Completes at the first test that finds the folder idle; the time of a
  // test is not noted, so every second tick tests.
  bool CheckCompletion(VostrelCpuVavoFolder* folder) override;
  bool Supersedes(const BasicVavoFunction& earlier) const override {
    return GetRetry() >= earlier.GetRetry();
  }
  ByteVector GetFolderHash(VostrelCpuVavoFolder* folder) override;

  BencodedDict FillReply(VostrelCpuVavoFolder* folder, const ByteVector& hash) const;

 private:
  std::set<int32_t> response_kinds_{kLocation};
};

}  // namespace VostrelCpu
}  // namespace zuza
