#pragma once
// The states and kinds of a transfer job, with the names and activity texts
// the agent and the user interfaces see. The numbers are part of the saved
// form and of the agent protocol.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zuza {

enum class TransferJobState : int32_t {
  kInvalid = 0,
  kWaitingCommit = 1,
  kExecutingPreScript = 2,
  kWorking = 3,
  kCleaningUp = 4,
  kWaitingScriptExecution = 5,
  kExecutingPostScript = 6,
  kSeeding = 7,
  kExecutingCompleteScript = 8,
  // Keeps its number and name; no transition enters it.
  kArchivingLogs = 9,
  kCompleted = 10,
  kExpired = 11,
  kCriticalError = 12,
};

enum class TransferJobType : int32_t {
  kMaster = 0,
  kContinuousMaster = 1,
  kSlave = 2,
  kScriptOnly = 3,
  kMasterShareFiles = 4,
  kSlaveShareFiles = 5,
};

// "WAITING_COMMIT" and so on; "" outside 0..12.
std::string_view TransferJobStateName(TransferJobState state);
// The fixed activity text of the state ("expired"); "" for the states whose
// text depends on the job (WAITING_COMMIT, WORKING, CRITICAL_ERROR).
std::string_view TransferJobStateText(TransferJobState state);
// A saved "job_state" a job may be restored in: 1..12.
std::optional<TransferJobState> ParseSavedJobState(int64_t value);
// A saved "job_type": 0..5.
std::optional<TransferJobType> ParseSavedJobType(int64_t value);
// "master", "master_continuous", "slave" (2 and 3), else "invalid".
std::string_view TransferJobTypeName(TransferJobType type);

// COMPLETED, EXPIRED and CRITICAL_ERROR.
inline bool IsFinalJobState(TransferJobState state) {
  return state == TransferJobState::kCompleted || state == TransferJobState::kExpired ||
         state == TransferJobState::kCriticalError;
}

}  // namespace zuza
