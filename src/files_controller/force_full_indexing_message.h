#pragma once
// ForceFullIndexingMessage: one slice of forced indexing. On the core
// thread it walks the entry tree and hands every entry marked force_update
// to VavoFilesController::ForceIndexFile, until a slice is full (the counter
// stops the walk, a new message being queued behind the work queued
// meanwhile). The controller counts the messages queued and not yet
// destroyed (force_indexing_pending); a message destroyed without running
// (the queue was emptied) still takes its count down.

#include <memory>

#include "file_jobs/base_entry_message.h"

namespace zuza {

class FolderKey;
class VavoFilesController;

class ForceFullIndexingMessage final : public BaseEntryMessage {
 public:
  // The caller counts the message in the controller's
  // force_indexing_pending.
  explicit ForceFullIndexingMessage(VavoFilesController& controller);
  ~ForceFullIndexingMessage() override;

  const char* GetTypeName() const override { return "ForceFullIndexingMessage"; }
  void Process(FilesControllerAccess* access) override;

 private:
  // Weak: the controller owns its waiting messages.
  std::weak_ptr<VavoFilesController> controller_;
  // For the log lines.
  std::shared_ptr<FolderKey> key_;
  bool ran_ = false;
};

}  // namespace zuza
