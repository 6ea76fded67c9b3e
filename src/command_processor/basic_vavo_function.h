#pragma once
// VostrelCpu::BasicVavoFunction: what the four sync commands ("sendfiles",
// "stopsending", "recvfiles", "checkrecv") share. A command names a folder
// secret and a local location (a path, or a dictionary of paths by machine
// trait); it finds or creates the job's folder of that secret there, or
// takes the folder of an identical earlier command over, listens to the
// folder, selects its listed files for download and replies once the
// folder's hash has moved on from the one it had when the command started.
//
// VostrelCpu::TimedBasicVavoFunction adds a once-a-second task that repeats
// the completion test, at most every 61 seconds while the hash stays.
//
// Ownership: the job holds the commands (shared); a command holds its folder
// as a plain pointer and leaves the folder's listener list before the folder
// can go. Threads: the core message thread, under the core lock.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "command_processor/abstract_request.h"
#include "core/scheduled_task.h"
#include "transfer/vostrel_cpu_vavo_folder.h"

namespace zuza {

namespace VostrelCpu {

// The operating system's name, the machine, the release and the version, in
// this order ("unknown" each when the kernel does not say); made once.
const std::array<std::string, 4>& MachineTraits();

// The path macros expanded, then the canonical form unless it is a cloud
// path ("cloud:..."); empty when no canonical form can be made.
std::string ResolveFolderPath(const std::string& path);

// The hash of a settled folder; std::runtime_error with the reason while it
// is busy.
ByteVector SettledHash(const VostrelCpuVavoFolder::TreeHashAnswer& answer);

class BasicVavoFunction : public AbstractRequest {
 public:
  using FileList = std::vector<std::string>;

  // secret_key: the "opts" entry holding the folder secret. Throws
  // std::runtime_error on a malformed command.
  BasicVavoFunction(const BencodedDict& command, ITaskCallback* callback, const char* secret_key);
  ~BasicVavoFunction() override;

  bool Execute(RequestList& active) override;
  void Cancel(bool remove_folder) override;
  // The same location used with another secret or other files.
  const AbstractRequest* ConflictsWith(const AbstractRequest& other) const override;
  // The same secret, location and files.
  const AbstractRequest* IsSameCommand(const AbstractRequest& other) const override;

  // True when the command has replied.
  virtual bool CheckCompletion(VostrelCpuVavoFolder* folder) {
    (void)folder;
    return false;
  }
  // Leaves the folder.
  virtual void Detach();
  // Whether this command may take the identical earlier one's folder over.
  virtual bool Supersedes(const BasicVavoFunction& earlier) const = 0;
  // Throws std::runtime_error while the folder is busy.
  virtual ByteVector GetFolderHash(VostrelCpuVavoFolder* folder) = 0;
  virtual void FillFolderPolicy(BencodedDict& policy) const;
  virtual void SelectFiles();

  // Both without a list, or both with equal lists.
  bool FilesEqual(const BasicVavoFunction& other) const;

  const std::string& GetSecret() const { return secret_; }
  const std::string& GetLocation() const { return location_; }
  const std::shared_ptr<FileList>& GetFiles() const { return files_; }
  int32_t GetRetry() const { return retry_; }
  VostrelCpuVavoFolder* GetFolder() const { return folder_; }

  // The folder notifications; a command heeds only its own folder's.
  void OnLocalTreeChanged(BaseTransfer* transfer) override;
  void OnFileDownloadCompleted(const VavoFileEntry& file, BaseTransfer* transfer, bool flag) override;
  void OnTransferJobEvent(BaseTransfer* transfer) override;
  void OnVavoFolderDestroyed(BaseTransfer* transfer) override;

 protected:
  // The earlier command this one takes over, or null; throws when the
  // location is in use for something else.
  BasicVavoFunction* FindPreviousCommand(const RequestList& active) const;
  // The job's folder of the secret at the location; throws when none.
  VostrelCpuVavoFolder* CreateFolder();
  // A download completed in the folder.
  virtual void OnDownloadCompleted();

  void SetFiles(std::shared_ptr<FileList> files) { files_ = std::move(files); }
  ByteVector& RecordedHash() { return recorded_hash_; }
  // Leaves the folder's listener list, keeping the folder.
  void StopListening();

  // Every listener of this folder in the process goes by this name.
  static constexpr char kListenerName[] = "vostrelCpuTransfer";

 private:
  void Parse(const BencodedDict& command, const char* secret_key);
  // The location text of "opts" for this machine.
  static std::string ChooseLocation(const BencodedDict& opts);

  BencodedDict folder_options_;
  VostrelCpuVavoFolder* folder_ = nullptr;
  std::string secret_;
  std::string location_;
  std::shared_ptr<FileList> files_;
  int32_t retry_ = 0;
  ByteVector recorded_hash_;
};

class TimedBasicVavoFunction : public BasicVavoFunction, public BaseTask {
 public:
  TimedBasicVavoFunction(const BencodedDict& command, ITaskCallback* callback, const char* secret_key);
  ~TimedBasicVavoFunction() override;

  // The common execution; a command kept in progress lists its task.
  bool Execute(RequestList& active) override;
  // Notes the time, then the hash test; a failure of the test counts as not
  // completed.
  bool CheckCompletion(VostrelCpuVavoFolder* folder) override;
  // Also takes the task out of the task list.
  void Detach() override;

  // The completion test once 61 seconds have passed since the last one; the
  // core listener's tick of the same name stays as it is.
  using BasicVavoFunction::OnSecondsTick;
  void OnSecondsTick();
  void OnSecond() override { OnSecondsTick(); }
  void OnLoop() override {}

  // Replies with the new hash when it differs from the recorded one.
  bool CheckFolderHash(VostrelCpuVavoFolder* folder);

 protected:
  // Lists the task when the command stays in progress.
  bool Arm(bool keep);
  void NoteCheck();
  // The next second tick tests at once.
  void OnDownloadCompleted() override { last_check_ = 0; }

 private:
  void Unlist();

  // Monotonic seconds of the last test; 0 before the first.
  int64_t last_check_ = 0;
  bool armed_ = false;
  bool listed_ = false;
};

}  // namespace VostrelCpu
}  // namespace zuza
