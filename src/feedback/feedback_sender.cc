#include "feedback/feedback_sender.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/path_text.h"
#include "base/strfmt.h"
#include "base/url.h"
#include "codec/benc_dict.h"
#include "core/message_thread.h"
#include "diskio/disk_io.h"
#include "files/file_ops.h"
#include "http/http_client_connection.h"
#include "http/http_client_response.h"
#include "http/http_request.h"
#include "jobs/worker_job.h"
#include "net/connection_pool.h"
#include "net/data_pipe_thread_config.h"
#include "platform/whole_file.h"

namespace zuza {

namespace {

// 200 and 302 are success. A reply the client could not read whole (cut
// short, or none before the time-out) is a failure whatever status line it
// began with: the server's acceptance of the upload is not known.
bool IsAcceptedReply(const HttpClientResponse& response) {
  return response.error == 0 && (response.status == 200 || response.status == 302);
}

}  // namespace

// ---- BaseFeedbackSender ----

BaseFeedbackSender::BaseFeedbackSender(std::weak_ptr<FeedbackSenderReport> report, HttpContentKind content_kind,
                                       std::shared_ptr<RunContext> run_context)
    : report_(std::move(report)), content_kind_(content_kind), run_context_(std::move(run_context)) {}

BaseFeedbackSender::~BaseFeedbackSender() {
  // Closing drops the response handler, so none runs for a destroyed sender.
  if (connection_) connection_->Close();
}

void BaseFeedbackSender::Start() {
  LOG_ASSERT(IsOnMessageThread());
  Prepare();
  if (!loading_) FinishSend();
}

void BaseFeedbackSender::Cancel() {
  cancelled_ = true;
  Cleanup();
}

bool BaseFeedbackSender::IsBusy() const { return connection_ != nullptr; }

void BaseFeedbackSender::ResetAttempts() { attempts_left_ = kAttempts; }

void BaseFeedbackSender::Cleanup() {}

void BaseFeedbackSender::FinishSend() {
  LOG_ASSERT(IsOnMessageThread());
  if (cancelled_) {
    Cleanup();
    if (const std::shared_ptr<FeedbackSenderReport> report = LockReport()) report->OnSenderFinished(1);
    body_.clear();
    return;
  }
  ConnectionPool& pool = ConnectionPool::Instance();
  if (!pool.enabled()) {
    // Shutting down: nothing is sent and the report is not told.
    connection_.reset();
    return;
  }
  connection_ = pool.MakeConnection<HttpClientConnection>(run_context_, false, DataPipeThreadConfig::GetDefaultConfig(),
                                                          nullptr);
  if (!connection_) return;
  HttpRequest request(HttpRequest::kPost, GetUrl());
  if (!body_.empty()) {
    request.SetBody(body_, content_kind_);
  } else {
    // An empty body still names its length and type, as a filled one does.
    request.SetHeader("Content-Length", "0");
    request.SetHeader("Content-Type", GetContentTypeText(content_kind_));
  }
  std::weak_ptr<BaseFeedbackSender> weak = weak_from_this();
  // The held connection is set before the send: a request that fails at
  // once completes inside SendRequest.
  std::shared_ptr<HttpClientConnection> connection = connection_;
  connection->SendRequest(std::move(request), [weak](HttpClientConnection* done) {
    if (const std::shared_ptr<BaseFeedbackSender> self = weak.lock()) self->OnResponse(done);
  });
}

void BaseFeedbackSender::OnResponse(HttpClientConnection* connection) {
  LOG_ASSERT(IsOnMessageThread());
  if (connection_.get() != connection) return;
  std::shared_ptr<HttpClientConnection> ended = std::move(connection_);
  connection_.reset();
  ended->Close();
  const bool accepted = IsAcceptedReply(ended->response());
  const int32_t status = ended->response().status;
  // The connection's own call is still on the stack: its release waits for
  // the next message.
  PostCallbackToMessageThread([ended = std::move(ended)] {});
  int error = 0;
  if (!accepted) {
    LogMasked(kLogCore, "FEEDBACK: failure - error: %d", status);
    if (!cancelled_) {
      --attempts_left_;
      if (attempts_left_ > 0) {
        Start();
        return;
      }
    }
    error = 1;
  }
  // A cancelled upload is not one the report asked for any more, and a
  // failed load sent an empty body in place of the file.
  if (cancelled_ || SendFailed()) error = 1;
  Cleanup();
  if (const std::shared_ptr<FeedbackSenderReport> report = LockReport()) report->OnSenderFinished(error);
}

bool BaseFeedbackSender::SendFailed() const { return false; }

// ---- FeedbackFileSender ----

class FeedbackFileSender::LoadFileJob final : public Worker::Job {
 public:
  explicit LoadFileJob(std::shared_ptr<FeedbackFileSender> sender) : sender_(std::move(sender)) {}

  // Disk I/O worker: the sender's body is this job's until Complete.
  bool Run() override {
    const std::string& path = sender_->path_;
    if (!IsRegularFile(path.c_str())) {
      LogMasked(kLogCore, "FEEDBACK: uploading of \"%s\" -  file does not exist", path.c_str());
      loaded_ = false;
      return true;
    }
    std::optional<ByteVector> bytes = ReadWholeFile(path.c_str(), kNoSizeCap);
    if (!bytes) {
      LogMasked(kLogCore, "FEEDBACK: uploading of \"%s\" -  failed to load file, error = %d", path.c_str(), errno);
      loaded_ = false;
      return true;
    }
    sender_->body_ = std::move(*bytes);
    loaded_ = true;
    return true;
  }

  // Core message thread.
  void Complete() override { sender_->OnLoaded(loaded_); }

 private:
  const std::shared_ptr<FeedbackFileSender> sender_;
  bool loaded_ = false;
};

FeedbackFileSender::FeedbackFileSender(std::weak_ptr<FeedbackSenderReport> report, std::shared_ptr<DiskIO> disk_io,
                                       uint32_t completion_queue, std::string path, bool delete_after_send,
                                       std::shared_ptr<RunContext> run_context)
    : BaseFeedbackSender(std::move(report), kHttpContentOctetStream, std::move(run_context)),
      disk_io_(std::move(disk_io)),
      completion_queue_(completion_queue),
      path_(std::move(path)),
      delete_after_send_(delete_after_send) {
  loading_ = true;
}

void FeedbackFileSender::Cancel() {
  BaseFeedbackSender::Cancel();
  disk_io_.reset();
}

void FeedbackFileSender::Prepare() {
  if (!disk_io_) {
    loading_ = false;
    return;
  }
  loading_ = true;
  Worker::JobPtr job(new LoadFileJob(std::static_pointer_cast<FeedbackFileSender>(shared_from_this())));
  job->SetCompletionQueue(completion_queue_);
  disk_io_->AddJob(job, DiskIO::kServiceDriveId, true);
}

std::string FeedbackFileSender::GetUrl() const {
  const std::shared_ptr<FeedbackSenderReport> report = LockReport();
  const std::string query = report ? report->GetQuery() : std::string();
  return FormatString("%s&file_name=%U", query.c_str(), PathFileName(path_.c_str()));
}

void FeedbackFileSender::Cleanup() {
  if (delete_after_send_) DeleteFile(path_.c_str());
}

bool FeedbackFileSender::SendFailed() const { return load_failed_; }

void FeedbackFileSender::OnLoaded(bool loaded) {
  LOG_ASSERT(IsOnMessageThread());
  // What the request carries is what this load found: a failed load posts
  // an empty body, which the server counts but which holds no file.
  load_failed_ = !loaded;
  if (!loaded) body_.clear();
  FinishSend();
}

// ---- FeedbackErrorSender ----

FeedbackErrorSender::FeedbackErrorSender(std::weak_ptr<FeedbackSenderReport> report, std::string message,
                                         std::shared_ptr<RunContext> run_context)
    : BaseFeedbackSender(std::move(report), kHttpContentJson, std::move(run_context)), message_(std::move(message)) {}

void FeedbackErrorSender::Prepare() {
  BencodedDict dict;
  dict.SetStringObj("msg", message_);
  const std::string json = dict.ToJson();
  body_ = ByteVector(json.data(), json.size());
}

std::string FeedbackErrorSender::GetUrl() const {
  const std::shared_ptr<FeedbackSenderReport> report = LockReport();
  return (report ? report->GetQuery() : std::string()) + "&error=1";
}

// ---- FeedbackEstimatedSizeSender ----

FeedbackEstimatedSizeSender::FeedbackEstimatedSizeSender(std::weak_ptr<FeedbackSenderReport> report, uint64_t size,
                                                         std::shared_ptr<RunContext> run_context)
    : BaseFeedbackSender(std::move(report), kHttpContentOctetStream, std::move(run_context)), size_(size) {}

void FeedbackEstimatedSizeSender::Prepare() {}

std::string FeedbackEstimatedSizeSender::GetUrl() const {
  const std::shared_ptr<FeedbackSenderReport> report = LockReport();
  return (report ? report->GetQuery() : std::string()) + "&size=" + std::to_string(size_);
}

// ---- PingFeedbackSender ----

PingFeedbackSender::PingFeedbackSender(std::weak_ptr<FeedbackSenderReport> report, std::string ping_url,
                                       std::string token, std::shared_ptr<RunContext> run_context)
    : BaseFeedbackSender(std::weak_ptr<FeedbackSenderReport>(), kHttpContentOctetStream, std::move(run_context)),
      ping_url_(std::move(ping_url)),
      token_(std::move(token)),
      ping_report_(std::move(report)) {}

void PingFeedbackSender::Prepare() {}

std::string PingFeedbackSender::GetUrl() const {
  std::string url = ping_url_ + "?token=" + UrlEncode(token_);
  if (const std::shared_ptr<FeedbackSenderReport> report = ping_report_.lock()) {
    url += "&progress=" + std::to_string(report->GetPercent());
  }
  return url;
}

}  // namespace zuza
