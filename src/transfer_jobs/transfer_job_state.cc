#include "transfer_jobs/transfer_job_state.h"

#include <array>

namespace zuza {

namespace {

struct StateTexts {
  std::string_view name;
  std::string_view text;
};

constexpr std::array<StateTexts, 13> kStates{{
    {"INVALID", "invalid state"},
    {"WAITING_COMMIT", ""},
    {"EXECUTING_PRE_SCRIPT", "executing pre-indexing script"},
    {"WORKING", ""},
    {"CLEANING_UP", "cleaning up destination folder"},
    {"WAITING_SCRIPT_EXECUTION", "waiting for scheduled script"},
    {"EXECUTING_POST_SCRIPT", "executing post-download script"},
    {"SEEDING", "seeding"},
    {"EXECUTING_COMPLETE_SCRIPT", "executing complete script"},
    {"ARCHIVING_LOGS", "archiving script logs"},
    {"COMPLETED", "successfully finished"},
    {"EXPIRED", "expired"},
    {"CRITICAL_ERROR", ""},
}};

const StateTexts* Find(TransferJobState state) {
  const auto index = static_cast<int32_t>(state);
  if (index < 0 || index >= static_cast<int32_t>(kStates.size())) return nullptr;
  return &kStates[static_cast<size_t>(index)];
}

}  // namespace

std::string_view TransferJobStateName(TransferJobState state) {
  const StateTexts* texts = Find(state);
  return texts ? texts->name : std::string_view();
}

std::string_view TransferJobStateText(TransferJobState state) {
  const StateTexts* texts = Find(state);
  return texts ? texts->text : std::string_view();
}

std::optional<TransferJobState> ParseSavedJobState(int64_t value) {
  if (value < 1 || value > 12) return std::nullopt;
  return static_cast<TransferJobState>(value);
}

std::optional<TransferJobType> ParseSavedJobType(int64_t value) {
  if (value < 0 || value > 5) return std::nullopt;
  return static_cast<TransferJobType>(value);
}

std::string_view TransferJobTypeName(TransferJobType type) {
  switch (type) {
    case TransferJobType::kMaster:
      return "master";
    case TransferJobType::kContinuousMaster:
      return "master_continuous";
    case TransferJobType::kSlave:
    case TransferJobType::kScriptOnly:
      return "slave";
    default:
      return "invalid";
  }
}

}  // namespace zuza
