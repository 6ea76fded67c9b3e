#pragma once
// VavoFilesController: a folder's files controller. For now it holds what the
// code above it reads: the folder's settings, given at construction, and the
// separator that joins path components in the folder's tree.
//
// Ownership: shares the folder's settings store.
// Threads: the core message thread; the settings store is read as its own
// header allows.

#include <memory>

#include "core/settings/transfer_settings.h"

class VavoFilesController {
 public:
  VavoFilesController(std::shared_ptr<TransferSettings> settings, char separator);
  VavoFilesController(const VavoFilesController&) = delete;
  VavoFilesController& operator=(const VavoFilesController&) = delete;

  const std::shared_ptr<TransferSettings>& settings() const { return settings_; }
  char separator() const { return separator_; }

 private:
  std::shared_ptr<TransferSettings> settings_;
  char separator_;
};
