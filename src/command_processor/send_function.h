#pragma once
// VostrelCpu::SendFunction: the "sendfiles" command. It offers a directory,
// or a single file (as a virtual folder that carries only that file), as the
// folder of the read-write secret, and replies with the folder's hash once
// the folder is indexed and its hash has moved on from the one it had when
// the command started.
//
// VostrelCpu::StopSendFunction: the "stopsending" command. It cancels the
// send in progress for the same secret and location, removes its folder and
// replies {"stoppedSend": the send's "id"} at once, or fails with "no send
// operation in progress".
//
// Threads: the core message thread.

#include "command_processor/basic_vavo_function.h"

namespace zuza {
namespace VostrelCpu {

class SendFunction final : public TimedBasicVavoFunction {
 public:
  SendFunction(const BencodedDict& command, ITaskCallback* callback);

  bool Execute(RequestList& active) override;
  // The same secret and location, whatever the files.
  const AbstractRequest* IsSameCommand(const AbstractRequest& other) const override;
  // Not while the files controller is still at work.
  bool CheckCompletion(VostrelCpuVavoFolder* folder) override;
  bool Supersedes(const BasicVavoFunction& /*earlier*/) const override { return true; }
  ByteVector GetFolderHash(VostrelCpuVavoFolder* folder) override;
  // Also "virtual" for a single file.
  void FillFolderPolicy(BencodedDict& policy) const override;
  // Hands the file to the virtual folder.
  void SelectFiles() override;

  void OnTransferPeriodicScanCompleted(BaseTransfer* transfer, bool flag) override;
  void OnVavoFolderDestroyed(BaseTransfer* transfer) override;
};

class StopSendFunction final : public BasicVavoFunction {
 public:
  StopSendFunction(const BencodedDict& command, ITaskCallback* callback);

  bool Execute(RequestList& active) override;
  bool CheckCompletion(VostrelCpuVavoFolder* /*folder*/) override { return true; }
  bool Supersedes(const BasicVavoFunction& /*earlier*/) const override { return true; }
  ByteVector GetFolderHash(VostrelCpuVavoFolder* /*folder*/) override { return {}; }
};

}  // namespace VostrelCpu
}  // namespace zuza
