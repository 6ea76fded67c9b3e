#pragma once
// VostrelCpu::AbstractRequest: one console command while it runs, made by
// its job's command factory from the command dictionary; it replies once,
// with {"reqId": the command's "id", "value": result} or {"reqId", "error":
// text}, or is cancelled without a reply. "value" replies go into the
// job's response cache before they are handed on, so that the same command
// sent again is answered from there.
//
// VostrelCpu::ITaskCallback: what a request reaches of its job.
//
// Ownership: requests are always held by std::shared_ptr (the job's lists);
// a request holds its job only as the plain callback pointer, which the job
// outlives. Threads: the core message thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec/benc_dict.h"
#include "command_processor/request_id.h"
#include "core/vavo_core_listener.h"
#include "scripts/script_launcher.h"

namespace zuza {

class VavoFolder;

namespace VostrelCpu {

class AbstractRequest;
class CacheBase;

class ITaskCallback {
 public:
  virtual ~ITaskCallback();

  // Sends the reply to the console and drops the request from the job's
  // requests in progress; a null request (a reply from the cache) drops
  // nothing.
  virtual void OnReply(std::shared_ptr<AbstractRequest> request, const BencodedDict& reply) = 0;
  // Drops the request without a reply.
  virtual void RemoveRequest(const std::shared_ptr<AbstractRequest>& request) = 0;
  // The folder of the secret at the location, made from the folder's policy
  // (after fill has completed it) when there is none yet; never null. Throws
  // when no policy is known yet or the folder cannot be made.
  virtual VavoFolder* GetOrCreateVavoFolder(const std::string& secret, const std::string& location,
                                            const std::function<void(BencodedDict&)>& fill) = 0;
  // The first folder that the secret opens; null when none.
  virtual VavoFolder* FindVavoFolder(const std::string& secret) = 0;
  // Stops the folder now and removes it later, on its own pass.
  virtual void RemoveFolder(VavoFolder* folder) = 0;
  // Starts the script; a job the launcher does not take stays with the
  // caller.
  virtual void LaunchScript(ExecuteScriptJobPtr& job) = 0;
  // Where the job's "value" replies are kept.
  virtual CacheBase& GetResponseCache() = 0;
};

class AbstractRequest : public VavoCoreListener, public std::enable_shared_from_this<AbstractRequest> {
 public:
  using RequestList = std::vector<std::shared_ptr<AbstractRequest>>;

  // command holds a dictionary "id" (the dispatcher refuses commands
  // without one). callback must outlive the request.
  AbstractRequest(const BencodedDict& command, ITaskCallback* callback);
  virtual ~AbstractRequest();
  AbstractRequest(const AbstractRequest&) = delete;
  AbstractRequest& operator=(const AbstractRequest&) = delete;

  // Runs the request; true when it replies later (the job keeps it among
  // its requests in progress), false when it has replied already. A failure
  // throws std::exception, whose text the job sends as the "error" reply.
  virtual bool Execute(RequestList& active) = 0;
  // Ends the request without a reply and drops it from its job.
  // remove_folder: also remove a folder the request made.
  virtual void Cancel(bool remove_folder);
  // Between a request in progress (this) and a newly arrived one: the
  // request in the way of the other (it uses the other's place for
  // something else), or the one the other repeats; null when neither, as
  // for every request that works on no folder.
  virtual const AbstractRequest* ConflictsWith(const AbstractRequest& /*other*/) const { return nullptr; }
  virtual const AbstractRequest* IsSameCommand(const AbstractRequest& /*other*/) const { return nullptr; }

  const RequestId& GetId() const { return id_; }
  const BencodedDict& GetCommand() const { return command_; }

  // The single reply. "value": the text without leading and trailing
  // " \r\n\t"; cached.
  void Complete(std::string_view text);
  // "value": a copy of the value; cached.
  void Complete(BencView value);
  // "error": the text unchanged; not cached.
  void CompleteWithError(std::string_view text);

 protected:
  ITaskCallback* callback() const { return callback_; }

 private:
  void SendReply(const std::function<void(BencodedDict&)>& filler, bool cacheable);

  const RequestId id_;
  ITaskCallback* const callback_;
  const BencodedDict command_;
};

}  // namespace VostrelCpu
}  // namespace zuza
