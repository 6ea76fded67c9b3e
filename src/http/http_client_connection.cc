#include "http/http_client_connection.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "base/transport.h"
#include "codec/gzip.h"
#include "core/run_context.h"
#include "encryption/encrypt_handler_pipe.h"
#include "encryption/fingerprint_check_tls_encrypt_handler.h"
#include "http/header_text.h"
#include "http/http_log_redaction.h"
#include "net/arena_span.h"
#include "net/connection_pool.h"
#include "net/data_pipe_msg_thread_timer.h"
#include "net/data_pipe_thread_config.h"
#include "net/outgoing_connection_builder.h"
#include "platform/monotonic_clock.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr uint32_t kLogCategory = 0x1;
constexpr const char* kProductName = "Quorvik Zuza";
constexpr int32_t kDefaultTimeoutSeconds = 120;
constexpr int64_t kNoLength = -1;

int32_t Code(VAVO_ERROR error) { return static_cast<int32_t>(error); }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

uint32_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  return static_cast<uint32_t>(AsciiLower(c) - 'a' + 10);
}

// "^HTTP/1\.\d (\d+) (.+)$" over the whole line. A status of more than nine
// digits does not fit and is refused like any other malformed line.
bool MatchStatusLine(std::string_view line, int32_t& status, std::string& text) {
  constexpr std::string_view kProtocol = "HTTP/1.";
  if (!line.starts_with(kProtocol) || line.size() < kProtocol.size() + 2) return false;
  size_t at = kProtocol.size();
  if (!IsAsciiDigit(line[at++]) || line[at++] != ' ') return false;
  const size_t digits_begin = at;
  while (at < line.size() && IsAsciiDigit(line[at])) ++at;
  const size_t digits = at - digits_begin;
  if (digits == 0 || digits > 9 || at >= line.size() || line[at] != ' ') return false;
  const std::string_view reason = line.substr(at + 1);
  if (reason.empty() || reason.find_first_of("\r\n") != std::string_view::npos) return false;
  int32_t value = 0;
  for (size_t i = digits_begin; i < digits_begin + digits; ++i) value = value * 10 + (line[i] - '0');
  status = value;
  text = std::string(reason);
  return true;
}

bool IsRegexSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// "^([^\:]+)\:\s+(.+)$" over the whole line, with the outcome of its
// backtracking: the blanks after the colon are skipped up to the last one
// that still leaves a value of at least one byte.
bool MatchHeaderLine(std::string_view line, std::string_view& name, std::string_view& value) {
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  size_t at = colon + 1;
  while (at < line.size() && IsRegexSpace(line[at])) ++at;
  const size_t blanks = at - colon - 1;
  if (blanks == 0) return false;
  if (at == line.size()) {
    if (blanks < 2) return false;
    --at;  // the last blank is the value
  }
  value = line.substr(at);
  // "." matches no line end.
  if (value.find_first_of("\r\n") != std::string_view::npos) return false;
  name = line.substr(0, colon);
  return true;
}

// The leading decimal digits of a signed number; 0 when there are none.
// A length that does not fit is larger than any body the client takes.
int64_t LeadingDecimal(std::string_view text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  int64_t value = 0;
  for (; at < text.size() && IsAsciiDigit(text[at]); ++at) {
    if (value > (INT64_MAX - 9) / 10) return INT64_MAX;
    value = value * 10 + (text[at] - '0');
  }
  return negative ? -value : value;
}

bool LooksLikeMarkup(const ByteVector& body, size_t& skip) {
  skip = 0;
  if (body.size() <= 5) return false;
  if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) skip = 3;
  return body.size() > skip && body[skip] == 0x3C && body.back() == 0x3E;
}

}  // namespace

// ---- Input ----

void HttpClientConnection::Input::Append(ByteVector bytes) {
  if (bytes.empty()) return;
  size_ += bytes.size();
  chunks_.push_back(std::move(bytes));
}

std::optional<uint64_t> HttpClientConnection::Input::FindLf() {
  uint64_t position = 0;
  uint64_t offset = front_offset_;
  for (const ByteVector& chunk : chunks_) {
    const uint64_t available = chunk.size() - offset;
    if (position + available > scanned_) {
      const uint64_t skip = scanned_ > position ? scanned_ - position : 0;
      const uint8_t* begin = chunk.data() + offset + skip;
      const void* found = std::memchr(begin, '\n', available - skip);
      if (found) return position + skip + static_cast<uint64_t>(static_cast<const uint8_t*>(found) - begin);
    }
    position += available;
    offset = 0;
  }
  scanned_ = size_;
  return std::nullopt;
}

void HttpClientConnection::Input::Consume(uint64_t n) {
  size_ -= n;
  scanned_ = scanned_ > n ? scanned_ - n : 0;
  while (n > 0) {
    const uint64_t available = chunks_.front().size() - front_offset_;
    if (n < available) {
      front_offset_ += n;
      return;
    }
    n -= available;
    chunks_.pop_front();
    front_offset_ = 0;
  }
}

ByteVector HttpClientConnection::Input::Take(uint64_t n) {
  n = std::min(n, size_);
  ByteVector out;
  out.reserve(n);
  uint64_t offset = front_offset_;
  for (const ByteVector& chunk : chunks_) {
    if (out.size() == n) break;
    const uint64_t part = std::min<uint64_t>(chunk.size() - offset, n - out.size());
    out.Append(chunk.data() + offset, part);
    offset = 0;
  }
  Consume(n);
  return out;
}

void HttpClientConnection::Input::MoveTo(std::vector<ByteVector>& out, uint64_t n) {
  n = std::min(n, size_);
  // Chunks that lie wholly inside the n bytes move as they are; only a
  // chunk cut at either end is copied.
  while (n > 0) {
    ByteVector& front = chunks_.front();
    const uint64_t available = front.size() - front_offset_;
    if (front_offset_ == 0 && available <= n) {
      out.push_back(std::move(front));
      chunks_.pop_front();
      size_ -= available;
      scanned_ = scanned_ > available ? scanned_ - available : 0;
      n -= available;
      continue;
    }
    out.push_back(Take(std::min(available, n)));
    n -= out.back().size();
  }
}

// ---- The connection ----

HttpClientConnection::HttpClientConnection(DataPipe& prototype, std::shared_ptr<RunContext> run_context,
                                           bool keep_alive, const DataPipeThreadConfig& config,
                                           StackMaker stack_maker)
    : DataPipe(prototype),
      run_context_(std::move(run_context)),
      config_(&config),
      stack_maker_(std::move(stack_maker)),
      line_alloc_(Utp3::SpanAlloc::InitFixed("HttpClientConnection", 10240)),
      keep_alive_(keep_alive) {
  SetTimer(std::make_shared<DataPipeMsgThreadTimer>(config));
}

HttpClientConnection::~HttpClientConnection() { Log("destroying"); }

std::shared_ptr<HttpClientConnection> HttpClientConnection::CreateAndSend(
    ConnectionPool& pool, std::shared_ptr<RunContext> run_context, HttpRequest request, Callback callback,
    bool keep_alive, const DataPipeThreadConfig& config, StackMaker stack_maker) {
  std::shared_ptr<HttpClientConnection> connection = pool.MakeConnection<HttpClientConnection>(
      std::move(run_context), keep_alive, config, std::move(stack_maker));
  if (connection) connection->SendRequest(std::move(request), std::move(callback));
  return connection;
}

std::unique_ptr<DataPipe> HttpClientConnection::MakeStack(const std::shared_ptr<RunContext>& run_context,
                                                          const DataPipeThreadConfig& config, const parsed_url& url,
                                                          const std::string& ca_file) {
  OutgoingConnectionBuilder builder;
  builder.Init(run_context, &config);
  builder.SetDestination(url.host, url.port, TRANSPORT::TCP);
  std::unique_ptr<DataPipe> stack = builder.Build();
  builder.Destroy();
  if (!stack || !url.is_https) return stack;
  auto handler =
      std::make_unique<FingerprintCheckTLSEncryptHandler>(FingerprintCheckTLSEncryptHandler::TrustStore{ca_file});
  handler->SetHostName(url.host);
  auto encryption = std::make_unique<EncryptHandlerPipe>(run_context, std::move(handler), config);
  DataPipe::Attach(*encryption, std::move(stack));
  return encryption;
}

void HttpClientConnection::Log(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  const std::string tail = VFormatString(format, args);
  va_end(args);
  LogMaskedStrict(kLogCategory, "HTTP[%p][%s]: %s", static_cast<const void*>(this),
                  PathAndQueryForLog(request_.url()).c_str(), tail.c_str());
}

void HttpClientConnection::ArmTimer() {
  const auto& settings = run_context_ ? run_context_->settings() : nullptr;
  const int32_t seconds = settings ? settings->Get<int32_t>(kNetHttpTimeout) : kDefaultTimeoutSeconds;
  idle_due_us_.reset();
  if (seconds > 0) idle_due_us_ = GetMonotonicMicroseconds() + static_cast<uint64_t>(seconds) * 1000000;
  ScheduleTimer();
}

std::optional<uint64_t> HttpClientConnection::DeadlineDue() const {
  const std::optional<ExchangeDeadline>& deadline = request_.deadline();
  if (!deadline) return std::nullopt;
  // Both terms stay far below 2^64: bodies are bounded, and the floor is
  // 32 bits of seconds.
  const uint64_t bytes = request_.body().size() + reply_bytes_;
  const uint64_t rate = std::max<uint64_t>(deadline->min_bytes_per_second, 1);
  return exchange_start_us_ + uint64_t{deadline->floor_seconds} * 1000000 + bytes / rate * 1000000 +
         bytes % rate * 1000000 / rate;
}

void HttpClientConnection::ScheduleTimer() {
  std::optional<uint64_t> due = idle_due_us_;
  if (const std::optional<uint64_t> deadline = DeadlineDue()) due = due ? std::min(*due, *deadline) : *deadline;
  if (!due) {
    SetTimerIntervalMicros(0);
    return;
  }
  // An interval of 0 would disarm the timer: one that is due fires at once.
  const uint64_t now = GetMonotonicMicroseconds();
  SetTimerIntervalMicros(*due > now ? *due - now : 1);
}

void HttpClientConnection::CountReplyBytes(uint64_t bytes) {
  if (bytes <= reply_bytes_) return;
  reply_bytes_ = bytes;
  ScheduleTimer();
}

void HttpClientConnection::SendRequest(HttpRequest request, Callback callback) {
  if (phase_ > Phase::kIdle) return;
  response_ = HttpClientResponse();
  callback_ = std::move(callback);
  request_ = std::move(request);
  exchange_start_us_ = GetMonotonicMicroseconds();
  reply_bytes_ = 0;
  Log("sending %s %s", request_.GetMethodName(), UrlForLog(request_.url()).c_str());
  if (phase_ < Phase::kIdle) {
    Connect();
  } else {
    WriteRequest();
  }
}

void HttpClientConnection::Connect() {
  std::unique_ptr<DataPipe> stack = stack_maker_ ? stack_maker_(request_.url())
                                                 : MakeStack(run_context_, *config_, request_.url(), ca_file_);
  phase_ = Phase::kConnecting;
  ArmTimer();
  if (!stack) {
    DataPipeError error;
    error.InitWithText(VAVO_ERROR::SE_NET_PROTOCOL_DISABLED, "HttpClientConnection", "no connection");
    DataPipeOnState(nullptr, State::kFailed, error);
    return;
  }
  DataPipe::Attach(*this, std::move(stack));
}

void HttpClientConnection::DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) {
  DataPipe::DataPipeOnState(from, state, error);
  if (phase_ >= Phase::kClosed) return;
  if (state == State::kConnected) {
    if (phase_ >= Phase::kIdle) return;
    phase_ = Phase::kIdle;
    if (request_.url().valid) WriteRequest();
    return;
  }
  if (state == State::kFailed || state == State::kClosed) {
    response_.error = Code(error.code);
    response_.error_text = error.message;
    FinishResponse();
  }
}

void HttpClientConnection::WriteRequest() {
  ArmTimer();
  chunked_ = false;
  gzip_ = false;
  server_close_ = false;
  chunk_size_ = 0;
  header_bytes_ = 0;
  decoded_chunks_.clear();
  decoded_size_ = 0;
  std::string target = request_.url().GetPathAndQuery();
  if (target.empty()) target = "/";
  std::string logged_target = PathAndQueryForLog(request_.url());
  if (logged_target.empty()) logged_target = "/";
  WriteLine(FormatString("%s %s HTTP/1.1", request_.GetMethodName(), target.c_str()),
            FormatString("%s %s HTTP/1.1", request_.GetMethodName(), logged_target.c_str()));
  for (const std::string& line : request_.header_lines()) WriteLine(line, HeaderLineForLog(line));
  const std::string agent = FormatString("User-Agent: %s", kProductName);
  WriteLine(agent, agent);
  if (request_.accepts_gzip()) WriteLine("Accept-Encoding: gzip", "Accept-Encoding: gzip");
  for (const std::string& line :
       {std::string(keep_alive_ ? "Connection: keep-alive" : "Connection: close"), std::string()}) {
    WriteLine(line, line);
  }
  const ByteVector& body = request_.body();
  if (!body.empty()) {
    ArenaSpan span = ArenaSpan::NewHeap(body.size());
    std::memcpy(span.data(), body.data(), body.size());
    if (DataPipe* below = lower()) below->Write(this, std::move(span));
  }
  phase_ = Phase::kAwaitingStatus;
}

void HttpClientConnection::WriteLine(std::string_view line, std::string_view logged) {
  Log("%s", std::string(logged).c_str());
  const uint64_t size = line.size() + 2;
  const Utp3::SpanAlloc::Span cut = line_alloc_.Alloc(size);
  std::memcpy(cut.data, line.data(), line.size());
  cut.data[line.size()] = '\r';
  cut.data[line.size() + 1] = '\n';
  // The layers below may drop the span on another thread at once.
  line_alloc_.Flush();
  ArenaSpan span(cut.data, cut.block, size);
  if (DataPipe* below = lower()) below->Write(this, std::move(span));
}

void HttpClientConnection::DataPipeOnData(DataPipe*, ArenaSpan&& span) {
  input_.Append(span.MoveToByteVector());
  while (state() <= State::kConnected && input_.size() > 0) {
    if (!ParseResponse()) break;
  }
}

std::optional<std::string> HttpClientConnection::ReadLine() {
  const std::optional<uint64_t> lf = input_.FindLf();
  // A line may end in CR LF: two bytes beyond the longest content.
  const uint64_t length = lf ? *lf : input_.size();
  if (length > kMaxLineBytes + 1) {
    Fail("invalid http reply");
    return std::nullopt;
  }
  if (!lf) return std::nullopt;
  ByteVector bytes = input_.Take(*lf + 1);
  size_t end = bytes.size() - 1;
  if (end > 0 && bytes[end - 1] == '\r') --end;
  if (end > kMaxLineBytes) {
    Fail("invalid http reply");
    return std::nullopt;
  }
  if (phase_ == Phase::kHeaders) header_bytes_ += bytes.size();
  return std::string(reinterpret_cast<const char*>(bytes.data()), end);
}

bool HttpClientConnection::ParseResponse() {
  switch (phase_) {
    case Phase::kAwaitingStatus:
      return ParseStatus();
    case Phase::kHeaders:
      return ParseHeader();
    case Phase::kBody: {
      ArmTimer();
      if (response_.content_length == kNoLength) {
        if (input_.size() > kMaxBodyBytes) {
          Fail("response too large");
        } else {
          CountReplyBytes(input_.size());
        }
        return false;
      }
      if (input_.size() < static_cast<uint64_t>(response_.content_length)) return false;
      FinishResponse();
      return true;
    }
    case Phase::kChunkSize:
      ArmTimer();
      return ParseChunkSize();
    case Phase::kChunkData:
      ArmTimer();
      if (input_.size() < chunk_size_) return false;
      input_.MoveTo(decoded_chunks_, chunk_size_);
      decoded_size_ += chunk_size_;
      phase_ = Phase::kChunkSize;
      return true;
    case Phase::kChunkEnd: {
      ArmTimer();
      const std::optional<std::string> line = ReadLine();
      if (!line) return false;
      FinishResponse();
      return true;
    }
    default:
      Fail("unexpected data");
      return false;
  }
}

bool HttpClientConnection::ParseStatus() {
  const std::optional<std::string> line = ReadLine();
  if (!line) return false;
  if (!MatchStatusLine(*line, response_.status, response_.status_text)) {
    Fail("invalid http reply");
    return false;
  }
  chunked_ = false;
  server_close_ = false;
  response_.content_length = kNoLength;
  phase_ = Phase::kHeaders;
  ParseHeader();
  return true;
}

bool HttpClientConnection::BodylessReply() const {
  return request_.method() == HttpRequest::kHead || response_.content_length == 0 ||
         (response_.content_length == kNoLength && !chunked_ &&
          (response_.status == 204 || response_.status == 304));
}

bool HttpClientConnection::ParseHeader() {
  const std::optional<std::string> line = ReadLine();
  if (!line) return false;
  if (header_bytes_ > kMaxHeaderBytes) {
    Fail("invalid http reply");
    return false;
  }
  if (!line->empty()) {
    std::string_view name;
    std::string_view value;
    if (!MatchHeaderLine(*line, name, value)) return true;
    if (TextEqualsNoCase(name, "Content-Length")) {
      response_.content_length = LeadingDecimal(value);
    } else if (TextEqualsNoCase(name, "Transfer-Encoding")) {
      if (value != "chunked") {
        Fail("invalid transfer encoding");
        return true;
      }
      chunked_ = true;
    } else if (TextEqualsNoCase(name, "Content-Encoding")) {
      if (value == "gzip" && request_.accepts_gzip()) gzip_ = true;
    } else if (TextEqualsNoCase(name, "Connection")) {
      if (value == "close") server_close_ = true;
    }
    response_.headers.emplace_back(std::string(name), std::string(value));
    return true;
  }
  phase_ = chunked_ ? Phase::kChunkSize : Phase::kBody;
  if (BodylessReply()) {
    FinishResponse();
  } else if (!chunked_ && response_.content_length != kNoLength &&
             (response_.content_length < 0 || static_cast<uint64_t>(response_.content_length) > kMaxBodyBytes)) {
    Fail("response too large");
  } else if (!chunked_ && response_.content_length != kNoLength) {
    CountReplyBytes(static_cast<uint64_t>(response_.content_length));
  }
  return true;
}

bool HttpClientConnection::ParseChunkSize() {
  const std::optional<std::string> line = ReadLine();
  if (!line) return false;
  if (line->empty()) return true;
  uint64_t size = 0;
  size_t digits = 0;
  for (; digits < line->size() && IsHexDigit((*line)[digits]); ++digits) {
    if (digits == 8) {
      Fail("invalid chunk size");
      return false;
    }
    size = size * 16 + HexValue((*line)[digits]);
  }
  if (size > kMaxChunkSize) {
    Fail("invalid chunk size");
    return false;
  }
  if (decoded_size_ + size > kMaxBodyBytes) {
    Fail("response too large");
    return false;
  }
  chunk_size_ = size;
  phase_ = size > 0 ? Phase::kChunkData : Phase::kChunkEnd;
  CountReplyBytes(decoded_size_ + size);
  return true;
}

void HttpClientConnection::FinishResponse() {
  // A stack that failed before a status line came (a refused connect, a
  // server certificate that does not verify) keeps its own error: the reply
  // is not incomplete, there is none.
  const bool stack_failed_first = phase_ < Phase::kHeaders && response_.error != 0;
  if (phase_ < Phase::kBody && !stack_failed_first) {
    response_.error = Code(VAVO_ERROR::SE_HTTP_CLIENT_INCOMPLETE_HEADER);
    response_.error_text = "Incomplete HTTP header";
  }
  if (phase_ >= Phase::kBody && !BodylessReply()) {
    if (chunked_) {
      response_.body.clear();
      response_.body.reserve(decoded_size_);
      for (const ByteVector& chunk : decoded_chunks_) response_.body.Append(chunk.data(), chunk.size());
      decoded_chunks_.clear();
      decoded_size_ = 0;
      if (phase_ != Phase::kChunkEnd) {
        response_.error = Code(VAVO_ERROR::SE_HTTP_CLIENT_INCOMPLETE_BODY);
        response_.error_text = "Incomplete HTTP response body";
      }
    } else {
      const uint64_t wanted =
          response_.content_length == kNoLength ? input_.size() : static_cast<uint64_t>(response_.content_length);
      response_.body = input_.Take(wanted);
      if (response_.content_length != kNoLength && response_.body.size() < wanted) {
        response_.error = Code(VAVO_ERROR::SE_HTTP_CLIENT_INCOMPLETE_BODY);
        response_.error_text = "Incomplete HTTP response body";
      }
    }
    if (gzip_ && response_.error == 0) {
      std::optional<std::string> decoded = GzipDecompress(
          std::string_view(reinterpret_cast<const char*>(response_.body.data()), response_.body.size()));
      if (decoded) {
        response_.body = ByteVector(decoded->data(), decoded->size());
      } else {
        response_.body.clear();
        response_.error = Code(VAVO_ERROR::SE_HTTP_CLIENT_ERROR);
        response_.error_text = "invalid gzip body";
      }
    }
  }
  if (response_.error != 0 || !keep_alive_ || server_close_ || state() != State::kConnected) {
    CloseStack(DataPipeError());
    phase_ = Phase::kClosed;
  } else {
    phase_ = Phase::kIdle;
    idle_due_us_.reset();
    SetTimerIntervalMicros(0);
  }
  if (!callback_) return;
  LogReply();
  CallCallback();
}

void HttpClientConnection::LogReply() const {
  Log("RESP_CODE: %d", response_.status);
  for (const auto& [name, value] : response_.headers) {
    Log("RESP_HEADER: %s = \"%s\"", name.c_str(), std::string(HeaderValueForLog(name, value)).c_str());
  }
  size_t skip = 0;
  if (LooksLikeMarkup(response_.body, skip)) {
    Log("RESP_BODY: %s", BodyForLog(response_.GetBodyAsString().substr(skip)).c_str());
  } else {
    Log("RESP_BODY: {...} size %z", static_cast<uint64_t>(response_.body.size()));
  }
}

void HttpClientConnection::CallCallback() {
  Callback callback = std::move(callback_);
  callback_ = nullptr;
  if (callback) callback(this);
}

void HttpClientConnection::CloseStack(const DataPipeError& error) { DataPipe::SetState(nullptr, State::kClosed, error); }

void HttpClientConnection::Fail(const char* reason) {
  LogMasked(kLogCategory, "HTTP[%p][%s]: failed with reason %s", static_cast<const void*>(this),
            PathAndQueryForLog(request_.url()).c_str(), reason);
  phase_ = Phase::kFailed;
  response_.error = Code(VAVO_ERROR::SE_HTTP_CLIENT_ERROR);
  response_.error_text = reason;
  CallCallback();
  DataPipeError error;
  error.InitWithText(VAVO_ERROR::SE_HTTP_CLIENT_ERROR, "HttpClientConnection", reason);
  CloseStack(error);
}

void HttpClientConnection::Abort(int32_t error) {
  Log("aborting");
  CloseStack(DataPipeError());
  response_.error = error;
  phase_ = Phase::kClosed;
  response_.error_text = "aborted";
  CallCallback();
}

void HttpClientConnection::Abort() { Abort(Code(VAVO_ERROR::SE_NET_RESTART)); }

void HttpClientConnection::Close() {
  Log("closing");
  callback_ = nullptr;
  CloseStack(DataPipeError());
  phase_ = Phase::kClosed;
}

void HttpClientConnection::SetState(DataPipe*, State, const DataPipeError&) {}

bool HttpClientConnection::Write(DataPipe*, ArenaSpan&&) { return true; }

void HttpClientConnection::OnTimer() {
  const std::optional<uint64_t> deadline = DeadlineDue();
  const bool past_deadline = deadline && GetMonotonicMicroseconds() >= *deadline &&
                             (!idle_due_us_ || *deadline < *idle_due_us_);
  const char* reason = past_deadline ? "deadline passed" : "timeout";
  DataPipeError error;
  error.InitWithText(VAVO_ERROR::SE_NET_TIMEOUT, "HttpClientConnection", reason);
  RaiseError(error);
  Fail(reason);
}

}  // namespace zuza
