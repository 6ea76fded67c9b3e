#pragma once
// RecordingServer: the management client's face for the command processor's
// tests. It records what a job sends and the policy entries it asks folders
// of ("<key id hex> <entry JSON>"), and has the folder made by the function
// it was given (none: no folder). Called on the core message thread, read
// by the test.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "identity/folder_key.h"
#include "vostrel_cpu/server_msg_callback.h"

namespace zuza {
namespace VostrelCpu {

class RecordingServer final : public IServerMsgCallback {
 public:
  using FolderMaker = std::function<BaseTransfer*(std::shared_ptr<FolderKey>, const BencodedDict&)>;

  explicit RecordingServer(FolderMaker make_folder = nullptr) : make_folder_(std::move(make_folder)) {}

  void SendToServer(const BencodedDict& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(message.ToJson());
  }
  BaseTransfer* CreateJobFolder(std::shared_ptr<FolderKey> key, const BencodedDict& entry) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(key->GetKeyIdHex() + " " + entry.ToJson());
    }
    return make_folder_ ? make_folder_(std::move(key), entry) : nullptr;
  }
  std::vector<std::string> Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<std::string> Asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  const FolderMaker make_folder_;
  mutable std::mutex mutex_;
  std::vector<std::string> sent_;
  std::vector<std::string> asked_;
};

}  // namespace VostrelCpu
}  // namespace zuza
