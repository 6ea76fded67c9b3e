#pragma once
// TestTransfer: a BaseTransfer whose kind, job type, job state and pending
// deletion the test sets.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "core/folder_key.h"
#include "core/run_context.h"
#include "transfer/base_transfer.h"

class TestTransfer : public BaseTransfer {
 public:
  explicit TestTransfer(const RunContext& creator, std::shared_ptr<FolderKey> key = nullptr,
                        TransferType type = TransferType::kFolder)
      : BaseTransfer(creator, std::move(key)), type_(type) {}

  TransferType GetTransferType() const override { return type_; }
  std::optional<int32_t> GetJobType() const override { return job_type_; }
  bool IsPendingDelete() const override { return pending_delete_; }
  std::optional<int32_t> GetJobState() const override { return job_state_; }

  void SetTransferType(TransferType type) { type_ = type; }
  void SetJobType(std::optional<int32_t> job_type) { job_type_ = job_type; }
  void SetPendingDelete(bool pending) { pending_delete_ = pending; }
  void SetJobState(std::optional<int32_t> job_state) { job_state_ = job_state; }

 private:
  TransferType type_;
  std::optional<int32_t> job_type_;
  std::optional<int32_t> job_state_;
  bool pending_delete_ = false;
};
