#pragma once
// TransferPending: a request needs the folder of a key whose transfer policy
// the console has not sent yet. The job keeps the request until the policy
// for that key arrives and then starts it again.

#include <memory>
#include <stdexcept>
#include <utility>

namespace zuza {

class FolderKey;

namespace VostrelCpu {

class TransferPending : public std::runtime_error {
 public:
  explicit TransferPending(std::shared_ptr<FolderKey> key)
      : std::runtime_error("Transfer policy is not available yet"), key_(std::move(key)) {}

  const std::shared_ptr<FolderKey>& GetKey() const { return key_; }

 private:
  std::shared_ptr<FolderKey> key_;
};

}  // namespace VostrelCpu
}  // namespace zuza
