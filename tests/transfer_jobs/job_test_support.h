#pragma once
// What the transfer-job tests share: the folder secret, a listener that
// records every state a job enters and the scripts it runs, commands and the
// saved form as text.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "core/vavo_core_listener.h"
#include "transfer/base_transfer.h"
#include "transfer_jobs/transfer_job_state.h"

namespace zuza::job_test {

inline constexpr const char* kSecret = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";

inline int32_t S(TransferJobState state) { return static_cast<int32_t>(state); }

// Filled on the core thread; the tests read it there or after the jobs
// settled.
class StateRecorder : public VavoCoreListener {
 public:
  void OnTransferCompleted(BaseTransfer* transfer) override { states.push_back(*transfer->GetJobState()); }
  void OnScriptStarted(BaseTransfer* /*transfer*/) override { ++started; }
  void OnScriptFinished(BaseTransfer* /*transfer*/, int32_t exit_code) override { exit_codes.push_back(exit_code); }
  void OnTransferErrorAdded(BaseTransfer* /*transfer*/, const std::shared_ptr<BaseTransferError>& error) override {
    errors_added.push_back(error);
  }
  std::vector<int32_t> states;
  std::vector<std::shared_ptr<BaseTransferError>> errors_added;
  int started = 0;
  std::vector<int32_t> exit_codes;
};

// A command whose "linux" entry runs the script with /bin/sh.
inline BencodedDict ShellCommand(const std::string& script) {
  BencodedDict command;
  BencodedDict* linux_command = command.AddDict("linux");
  linux_command->SetText("script", script);
  linux_command->SetText("shell", "/bin/sh");
  linux_command->SetText("ext", "sh");
  return command;
}

inline std::string SavedText(const BaseTransfer& transfer) {
  VavoSerializer out;
  EXPECT_TRUE(transfer.Serialize(out));
  ByteVector bytes;
  EXPECT_EQ(out.CopyTo(&bytes), 0);
  return std::string(bytes.begin(), bytes.end());
}

inline BencodedDict ParseDict(const std::string& text) {
  BencEntity entity;
  EXPECT_TRUE(ParseBencodedWhole(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &entity));
  const BencodedDict* dict = entity.AsDict();
  return dict ? *dict : BencodedDict();
}

}  // namespace zuza::job_test
