#pragma once
// The senders of a feedback report: each is one HTTP POST of the report
// (a file, an error message, a size estimate) or the progress ping of an
// agent log upload. A sender prepares its body, posts it to a URL made of
// its report's query and its own parameters, tries a request at most four
// times in a row with no pause (a whole reply with status 200 or 302 is
// success; any other status, a reply cut short or none before the client's
// time-out is a failure; the reply's body is ignored) and tells its report
// the outcome, error 0 or 1, so that the report starts its next sender.
//
// Threads: everything runs on the core message thread (the connections use
// the default pipe-thread configuration, whose callbacks run there), except
// the run of a file sender's LoadFileJob, which fills the body on a disk
// I/O worker while loading is set; the core thread never touches the body
// then, and the load's completion (core thread again) sends the request.
//
// Ownership: made with std::make_shared and held by the report's queue; a
// queued or running LoadFileJob holds its sender too. A sender holds its
// report weakly and tells nobody once it is gone. A destroyed sender closes
// the connection it still holds, so no response handler runs for it.
//
// The token of a report's or a ping's URL is never logged: the client's log
// lines redact query values.

#include <cstdint>
#include <memory>
#include <string>

#include "base/bytevector.h"
#include "core/content_types.h"

namespace zuza {

class DiskIO;
class HttpClientConnection;
class RunContext;

// What a sender needs of its report; the report implements it.
class FeedbackSenderReport {
 public:
  // The report's base query: its URL with "?..." and its parameters.
  virtual std::string GetQuery() const = 0;
  // error 0 or 1; core message thread.
  virtual void OnSenderFinished(int error) = 0;
  // The report's progress percentage.
  virtual uint32_t GetPercent() const = 0;

 protected:
  ~FeedbackSenderReport() = default;
};

class BaseFeedbackSender : public std::enable_shared_from_this<BaseFeedbackSender> {
 public:
  static constexpr int32_t kAttempts = 4;

  virtual ~BaseFeedbackSender();
  BaseFeedbackSender(const BaseFeedbackSender&) = delete;
  BaseFeedbackSender& operator=(const BaseFeedbackSender&) = delete;

  // Prepares the request and sends it, unless a load is pending (its
  // completion sends it then). Core message thread.
  void Start();
  // Marks the sender cancelled (never cleared) and cleans up: no request
  // follows. A pending load or a request in flight still ends, and the
  // report is then told error 1 whatever the reply.
  virtual void Cancel();
  // A request is in flight (a connection is held).
  bool IsBusy() const;
  // Attempts left := 4; the ping, which is sent again at every tick, calls
  // this before each Start.
  void ResetAttempts();

  bool IsCancelled() const { return cancelled_; }
  int32_t attempts_left() const { return attempts_left_; }

 protected:
  // run_context gives the client its settings (the HTTP time-out); without
  // one the client's defaults hold.
  BaseFeedbackSender(std::weak_ptr<FeedbackSenderReport> report, HttpContentKind content_kind,
                     std::shared_ptr<RunContext> run_context);

  // Fills the body (or queues what fills it, with loading set).
  virtual void Prepare() = 0;
  virtual std::string GetUrl() const = 0;
  // Runs once the sender is done (or cancelled): a file sender deletes its
  // temporary file here.
  virtual void Cleanup();
  // The request carried less than it should (a file that could not be
  // read): the sender then reports error 1 whatever the reply.
  virtual bool SendFailed() const;

  // Builds and sends the request, or ends a cancelled sender.
  void FinishSend();

  // The report this sender is told of; the ping's is its own (see there).
  std::shared_ptr<FeedbackSenderReport> LockReport() const { return report_.lock(); }

  std::weak_ptr<FeedbackSenderReport> report_;
  ByteVector body_;
  int32_t attempts_left_ = kAttempts;
  bool loading_ = false;
  bool cancelled_ = false;
  HttpContentKind content_kind_;

 private:
  void OnResponse(HttpClientConnection* connection);

  const std::shared_ptr<RunContext> run_context_;
  std::shared_ptr<HttpClientConnection> connection_;
};

// Posts one file's bytes as "application/octet-stream" to the report's
// query + "&file_name=<last path component, percent-encoded>". The file is
// read whole on the disk I/O service pool before each attempt; a missing or
// unreadable file is still posted, with an empty body, so the server's
// count of files holds, but the sender then reports error 1 whatever the
// reply.
class FeedbackFileSender : public BaseFeedbackSender {
 public:
  class LoadFileJob;

  // completion_queue: the report's queue on disk_io, on which the load
  // completes (core message thread).
  FeedbackFileSender(std::weak_ptr<FeedbackSenderReport> report, std::shared_ptr<DiskIO> disk_io,
                     uint32_t completion_queue, std::string path, bool delete_after_send,
                     std::shared_ptr<RunContext> run_context = nullptr);

  // As the base, then lets go of the disk I/O (a later Prepare loads
  // nothing).
  void Cancel() override;

  const std::string& path() const { return path_; }

 protected:
  void Prepare() override;
  std::string GetUrl() const override;
  void Cleanup() override;
  bool SendFailed() const override;

 private:
  friend class LoadFileJob;
  void OnLoaded(bool loaded);

  std::shared_ptr<DiskIO> disk_io_;
  const uint32_t completion_queue_;
  const std::string path_;
  const bool delete_after_send_;
  // A load failed (no file or a read error) during this sender's life.
  bool load_failed_ = false;
};

// Posts {"msg": message} as "application/json" to the report's query +
// "&error=1".
class FeedbackErrorSender : public BaseFeedbackSender {
 public:
  FeedbackErrorSender(std::weak_ptr<FeedbackSenderReport> report, std::string message,
                      std::shared_ptr<RunContext> run_context = nullptr);

 protected:
  void Prepare() override;
  std::string GetUrl() const override;

 private:
  const std::string message_;
};

// Posts an empty body to the report's query + "&size=<bytes>".
class FeedbackEstimatedSizeSender : public BaseFeedbackSender {
 public:
  FeedbackEstimatedSizeSender(std::weak_ptr<FeedbackSenderReport> report, uint64_t size,
                              std::shared_ptr<RunContext> run_context = nullptr);

 protected:
  void Prepare() override;
  std::string GetUrl() const override;

 private:
  const uint64_t size_;
};

// Posts an empty body to ping_url + "?token=<UrlEncode(token)>&progress=NN",
// the report's percentage (left out once the report is gone). It reads the
// report but reports to none: a ping's outcome changes nothing.
class PingFeedbackSender : public BaseFeedbackSender {
 public:
  PingFeedbackSender(std::weak_ptr<FeedbackSenderReport> report, std::string ping_url, std::string token,
                     std::shared_ptr<RunContext> run_context = nullptr);

 protected:
  void Prepare() override;
  std::string GetUrl() const override;

 private:
  const std::string ping_url_;
  const std::string token_;
  // Read for the percentage only; the base's report stays empty.
  const std::weak_ptr<FeedbackSenderReport> ping_report_;
};

}  // namespace zuza
