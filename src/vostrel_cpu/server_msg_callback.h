#pragma once
// VostrelCpu::IServerMsgCallback: how the agent command processor reaches
// the management console and the folders it manages: the management-agent
// client implements it, sends what the processor gives it as the console
// message "vostrelCpu", and makes a job's folder as it makes the folders of
// the console's policy.
//
// Threads: the core message thread, under the core lock.

#include <memory>

#include "codec/benc_dict.h"

namespace zuza {

class BaseTransfer;
class FolderKey;
namespace VostrelCpu {

class IServerMsgCallback {
 public:
  virtual ~IServerMsgCallback();

  // Sends the dictionary to the console as a "vostrelCpu" message.
  virtual void SendToServer(const BencodedDict& message) = 0;
  // Applies the entry (a policy folder entry) for the key as a job's folder
  // and answers the folder that then holds the key's share id; null when
  // none does.
  virtual BaseTransfer* CreateJobFolder(std::shared_ptr<FolderKey> key, const BencodedDict& entry) = 0;
};

}  // namespace VostrelCpu
}  // namespace zuza
