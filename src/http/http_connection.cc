#include "http/http_connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/no_destructor.h"
#include "codec/base64.h"
#include "codec/benc_entity.h"
#include "codec/query_string.h"
#include "encryption/encrypt_handler.h"
#include "http/credential_throttle.h"
#include "http/header_text.h"
#include "http/reverse_http_connection.h"
#include "http/server_connection_slots.h"
#include "http/webui_credentials.h"
#include "identity/peer_id.h"
#include "net/network_thread.h"
#include "netconfig/webui_settings.h"
#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

// The log class of the socket layer's encryption errors.
constexpr uint32_t kLogSocketEncryption = 0x100;
// The socket error of a failed HTTPS handler.
constexpr int kEncryptionErrorCode = 103;
// The most one receive takes into the shared buffer of HTTPS connections.
constexpr size_t kEncryptedReceiveBytes = 0x20000;
constexpr size_t kMaxCallbackLength = 64;
constexpr std::string_view kInvalidRequestBody = "\r\ninvalid request";

// The order connections begin to wait in; network lock.
uint64_t standing_serials = 0;

// The receive buffer every HTTPS connection decrypts from; network lock.
// Made once and kept until exit on purpose.
std::vector<uint8_t>& EncryptedReceiveBuffer() {
  static NoDestructor<std::vector<uint8_t>> buffer(kEncryptedReceiveBytes);
  return *buffer;
}

struct MethodName {
  std::string_view name;
  HttpConnection::Method method;
};

constexpr MethodName kMethods[] = {
    {"GET", HttpConnection::Method::kGet},         {"POST", HttpConnection::Method::kPost},
    {"HEAD", HttpConnection::Method::kHead},       {"PUT", HttpConnection::Method::kPut},
    {"DELETE", HttpConnection::Method::kDelete},   {"PATCH", HttpConnection::Method::kPatch},
    {"OPTIONS", HttpConnection::Method::kOptions},
};

bool HasBody(HttpConnection::Method method) {
  return method == HttpConnection::Method::kPost || method == HttpConnection::Method::kPut ||
         method == HttpConnection::Method::kPatch;
}

// "GUID_<own peer id in hex>_<port of webui.listen>".
std::string MakeCookieName() {
  const std::optional<std::string> listen = g_webui_settings.listen.Get();
  bool ok = false;
  const SockAddr address = SockAddr::Parse(listen ? listen->c_str() : "", &ok);
  return "GUID_" + GetLocalPeerId().Format() + "_" + std::to_string(ok ? address.port : 0);
}

void AddParam(BencodedDict& params, const std::string& name, std::string_view value) {
  value = value.substr(0, value.find('\0'));
  params.AddOrAppendString(name.c_str(), true)->SetString(value.data(), static_cast<ptrdiff_t>(value.size()));
}

}  // namespace

bool IsCallbackName(std::string_view name) {
  auto first = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
  };
  auto other = [&](char c) { return first(c) || (c >= '0' && c <= '9') || c == '.'; };
  return !name.empty() && name.size() <= kMaxCallbackLength && first(name[0]) &&
         std::all_of(name.begin() + 1, name.end(), other);
}

HttpConnection::HttpConnection(const SockAddr& remote) : cookie_name_(MakeCookieName()) {
  set_remote_address(remote);
  MarkIdle();
}

HttpConnection::~HttpConnection() {
  if (counted_) RemoveServerConnection(this);
  if (credentials_held_) CredentialThrottle::Get().Release(remote_address());
}

size_t HttpConnection::ServerConnectionCount() {
  return CountServerConnections();
}

void HttpConnection::CountAsServerConnection() {
  if (counted_) return;
  counted_ = true;
  AddServerConnection(this);
}

void HttpConnection::MarkIdle() {
  idle_since_ms_ = GetMonotonicMs();
  standing_serial_ = ++standing_serials;
}

void HttpConnection::SetLongPoll(bool parked) {
  if (parked == long_poll_) return;
  long_poll_ = parked;
  if (!parked) return;
  standing_serial_ = ++standing_serials;
  if (counted_) MakeRoomForLongPoll(*this);
}

bool HttpConnection::WaitingForRequest() const {
  if (long_poll_) return false;
  if (state() == TcpState::kClosing) return true;
  return (read_state_ == ReadState::kStart || read_state_ == ReadState::kRequestLine) && head_started_ms_ == 0 &&
         read_buffered() == 0;
}

void HttpConnection::CloseToMakeRoom() {
  LogMaskedStrict(kLogNetwork, "HTTP: IP %a: closed to make room for another connection", &remote_address());
  set_error(ECONNABORTED, "closed to make room");
  Network_Wakeup(true);
}

bool HttpConnection::CloseIfAnswersUnread() {
  if (send_queued() <= kMaxUnreadOutputBytes) return false;
  // Answers to requests that came together are queued before the socket
  // layer sends any: only what the kernel will not take is left unread.
  Send();
  if (error_code() != 0) return true;  // the failed state closes it
  if (send_queued() <= kMaxUnreadOutputBytes) return false;
  LogMaskedStrict(kLogNetwork, "HTTP: IP %a: closed: %u bytes of answers left unread", &remote_address(),
                  static_cast<unsigned>(send_queued()));
  Close();
  SetStateFlags(kCheckPending);
  return true;
}

void HttpConnection::set_error(int code, const char* text) {
  TcpSocket::set_error(code, text);
  if (error_code() != 0) read_state_ = FailedReadState();
}

bool HttpConnection::OnData() {
  return OnReadable();
}

void HttpConnection::OnReceived(size_t) {
  last_receive_ms_ = GetMonotonicMs();
  if (head_started_ms_ == 0 && read_state_ <= ReadState::kHeaders) head_started_ms_ = last_receive_ms_;
  // A body leaves the read queue as it arrives, so that the queue's limit
  // does not slow it down.
  if (read_state_ == ReadState::kBody) TakeBodyBytes();
}

size_t HttpConnection::ReadRoom() const {
  return read_buffered() < kMaxHeadBytes ? SIZE_MAX : 0;
}

void HttpConnection::Poll() {
  if (state() != TcpState::kConnected && state() != TcpState::kPeerClosed) return;
  const uint64_t now = GetMonotonicMs();
  switch (read_state_) {
    case ReadState::kStart:
    case ReadState::kRequestLine:
    case ReadState::kHeaders:
      // Bytes that came with a hand-over start the next head.
      if (head_started_ms_ == 0 && read_buffered() > 0) head_started_ms_ = now;
      if (head_started_ms_ != 0 ? now - head_started_ms_ >= kHeadTimeoutMs
                                : now - idle_since_ms_ >= kIdleTimeoutMs) {
        CloseForTimeout();
      }
      break;
    case ReadState::kBody:
      if (now - last_receive_ms_ >= kHeadTimeoutMs || now >= body_deadline_ms_) CloseForTimeout();
      break;
    case ReadState::kAnswerPending:
      if (credentials_held_) CheckHeldCredentials(now);
      break;
    case ReadState::kFailed:
      break;
  }
}

bool HttpConnection::NeedsPromptVisit() const {
  return credentials_held_ || TcpSocket::NeedsPromptVisit();
}

void HttpConnection::CloseForTimeout() {
  LogMaskedStrict(kLogNetwork | kLogDetailed, "HTTP: IP %a: closed after a timeout", &remote_address());
  Close();
  SetStateFlags(kCheckPending);
}

bool HttpConnection::Write(const void* bytes, size_t length) {
  if (!encrypt_handler_) return TcpSocket::Write(bytes, length);
  if (length == 0 || state() == TcpState::kClosing || state() == TcpState::kPeerClosed) return false;
  if (encrypt_handler_->GetError().code == VAVO_ERROR::SE_NO_ERROR) {
    encrypt_handler_->Encrypt({static_cast<const uint8_t*>(bytes), length}, *this);
  }
  return true;
}

void HttpConnection::QueueOwnedBuffer(std::vector<uint8_t> buffer) {
  if (!encrypt_handler_) {
    TcpSocket::QueueOwnedBuffer(std::move(buffer));
    return;
  }
  Write(buffer.data(), buffer.size());
}

ssize_t HttpConnection::ReadSome(size_t maximum) {
  if (!encrypt_handler_) return TcpSocket::ReadSome(maximum);
  if (!CheckEncryptHandler()) {
    errno = EAGAIN;
    return -1;
  }
  std::vector<uint8_t>& buffer = EncryptedReceiveBuffer();
  ssize_t received;
  do {
    received = recv(fd(), buffer.data(), std::min(maximum, buffer.size()), 0);
  } while (received < 0 && errno == EINTR);
  if (received <= 0) return received;
  uint64_t delivered = 0;
  encrypt_handler_->Decrypt({buffer.data(), static_cast<size_t>(received)}, delivered, *this);
  CheckEncryptHandler();
  return received;
}

bool HttpConnection::CheckEncryptHandler() {
  if (!encrypt_handler_) return true;
  const VAVO_ERROR code = encrypt_handler_->GetError().code;
  if (code == VAVO_ERROR::SE_NO_ERROR) return true;
  if (error_code() == 0) {
    LogMasked(kLogSocketEncryption, "TcpSocket::ProcessIncomingData(): EncryptHandler error: %d", static_cast<int>(code));
    set_error(kEncryptionErrorCode, "encryption level error");
  }
  return false;
}

void HttpConnection::SendToPeer(std::span<const uint8_t> bytes) {
  TcpSocket::Write(bytes.data(), bytes.size());
}

void HttpConnection::DeliverPlain(std::span<const uint8_t> bytes) {
  read_queue().Append(bytes);
}

void HttpConnection::TakeError() {
  if (error_code() == 0) set_error(kEncryptionErrorCode, "EncryptHandler");
}

void HttpConnection::set_encrypt_handler(std::unique_ptr<EncryptHandler> handler) {
  encrypt_handler_ = std::move(handler);
}

void HttpConnection::TakeOverConnection(HttpConnection& source) {
  encrypt_handler_ = std::move(source.encrypt_handler_);
  head_started_ms_ = source.head_started_ms_;
  last_receive_ms_ = source.last_receive_ms_;
  idle_since_ms_ = source.idle_since_ms_;
  standing_serial_ = source.standing_serial_;
  counted_ = std::exchange(source.counted_, false);
  if (counted_) ReplaceServerConnection(&source, this);
  TakeOver(&source);
  // The buffered request is read without waiting for new bytes.
  SetStateFlags(kCheckPending);
}

std::optional<std::string> HttpConnection::ReadHeadLine(bool* limit_breached) {
  const std::optional<size_t> end = read_queue().Find('\n');
  const size_t needed = end ? *end + 1 : read_buffered();
  if (head_bytes_ + needed > kMaxHeadBytes) {
    if (limit_breached != nullptr) *limit_breached = true;
    RefuseRequest();
    return std::nullopt;
  }
  if (!end) return std::nullopt;
  head_bytes_ += needed;
  return ReadLine();
}

bool HttpConnection::OnReadable() {
  switch (read_state_) {
    case ReadState::kStart:
    case ReadState::kRequestLine: {
      if (read_buffered() > 0 && CloseIfAnswersUnread()) return false;
      std::optional<std::string> line = ReadHeadLine();
      if (!line) return false;
      refused_ = !ParseRequestLine(*line);
      read_state_ = ReadState::kHeaders;
      return true;
    }
    case ReadState::kHeaders:
      return ReadHeaders();
    case ReadState::kBody:
      ReadBody();
      return false;
    case ReadState::kAnswerPending:
      return false;
    case ReadState::kFailed:
      OnSocketError(error_code());
      Close();
      return false;
  }
  return false;
}

bool HttpConnection::ReadHeaders() {
  for (;;) {
    std::optional<std::string> line = ReadHeadLine();
    if (!line) return false;
    if (!line->empty()) {
      HeaderVerdict verdict = HeaderVerdict::kLimitBreached;
      if (++header_lines_ <= kMaxHeaderLines) {
        verdict = refused_ ? CheckRefusedHeaderLine(*line) : ParseHeaderLine(*line);
      }
      if (verdict == HeaderVerdict::kLimitBreached) {
        RefuseRequest();
        return false;
      }
      if (verdict == HeaderVerdict::kRefused) refused_ = true;
      continue;
    }
    head_started_ms_ = 0;
    head_bytes_ = 0;
    header_lines_ = 0;
    if (refused_ && content_remaining_ == 0) {
      SendInvalidRequest();
      return false;
    }
    if (content_remaining_ > 0 || HasBody(method_)) {
      read_state_ = ReadState::kBody;
      last_receive_ms_ = GetMonotonicMs();
      body_deadline_ms_ = last_receive_ms_ + kHeadTimeoutMs +
                          static_cast<uint64_t>(content_remaining_ * 1000 / kMinBodyBytesPerSecond);
      body_.reserve(static_cast<size_t>(content_remaining_));
      ReadBody();
      return false;
    }
    return RunHandler();
  }
}

void HttpConnection::TakeBodyBytes() {
  const size_t count = std::min(read_buffered(), static_cast<size_t>(content_remaining_));
  const size_t old_size = body_.size();
  body_.resize(old_size + count);
  Read({body_.data() + old_size, count});
  content_remaining_ -= static_cast<int64_t>(count);
}

void HttpConnection::ReadBody() {
  TakeBodyBytes();
  if (content_remaining_ > 0) return;
  ProcessBody();
}

void HttpConnection::ProcessBody() {
  if (refused_) {
    SendInvalidRequest();
    return;
  }
  if (boundary_) SplitMultipart();
  RunHandler();
}

bool HttpConnection::RunHandler() {
  MarkIdle();
  if (HoldCredentials()) return false;
  const ReadState before = read_state_;
  HandleRequest();
  // Handed over or closed: the object is finished.
  if (state() == TcpState::kClosing) return false;
  if (read_state_ == ReadState::kRequestLine) return true;
  // A handler that answers later keeps kAnswerPending: the next request
  // waits in the read queue until the answer is written.
  if (read_state_ == before && !close_after_response_) {
    extra_headers_.clear();
    read_state_ = ReadState::kRequestLine;
  }
  return false;
}

bool HttpConnection::HoldCredentials() {
  if (user_.empty()) return false;
  CredentialThrottle& throttle = CredentialThrottle::Get();
  const uint64_t now = GetMonotonicMs();
  credentials_budget_ms_ = throttle.BudgetTime(now);
  if (credentials_budget_ms_ <= now && throttle.CheckTime(remote_address(), now) <= now) return false;
  if (!throttle.Hold(remote_address())) {
    // More tries of the address than may wait: refused unchecked.
    SendResponseHeaders(0, 401, nullptr, nullptr, true, false, nullptr, /*ask_credentials=*/true);
    HandOverForNextRequest();
    return true;
  }
  credentials_held_ = true;
  held_read_state_ = read_state_;
  read_state_ = ReadState::kAnswerPending;
  return true;
}

void HttpConnection::CheckHeldCredentials(uint64_t now) {
  CredentialThrottle& throttle = CredentialThrottle::Get();
  if (now < credentials_budget_ms_ || throttle.CheckTime(remote_address(), now) > now) return;
  throttle.Release(remote_address());
  credentials_held_ = false;
  read_state_ = held_read_state_;
  // A handler that left the socket here has the next request read at once.
  if (RunHandler()) SetStateFlags(kCheckPending);
}

bool HttpConnection::ParseRequestLine(std::string_view line) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view rest = line.substr(first + 1);
  const size_t second = rest.find(' ');
  if (second == std::string_view::npos) return false;
  const std::string_view target = rest.substr(0, second);
  const std::string_view version = rest.substr(second + 1);
  const auto known = std::find_if(std::begin(kMethods), std::end(kMethods),
                                  [&](const MethodName& entry) { return entry.name == method; });
  if (known == std::end(kMethods) || !version.starts_with("HTTP/1.")) return false;
  method_ = known->method;

  body_.clear();
  boundary_.reset();
  target_.clear();
  user_agent_.reset();
  host_.reset();
  close_after_response_ = false;
  auth_state_ = 0;
  content_remaining_ = 0;
  content_length_seen_ = false;

  if (version.starts_with("HTTP/1.0")) close_after_response_ = true;
  // Parsing would cut such a value short: a handler would read "a.txt" for
  // "a.txt%00junk". The request is refused whole.
  if (QueryStringHoldsNul(target)) return false;
  target_ = std::string(target);
  if (target_.find('?') != std::string::npos) {
    BencodedDict parsed = ParseQueryString(target_, true);
    for (auto& [path, parameters] : parsed) {
      if (BencodedDict* dict = parameters.AsDict()) params_ = std::move(*dict);
    }
  }
  return true;
}

HttpConnection::HeaderVerdict HttpConnection::ParseHeaderLine(std::string_view line) {
  auto value_of = [&](std::string_view name) { return line.substr(name.size()); };
  if (TextHasPrefixNoCase(line, "Authorization:"))
    return ParseAuthorization(value_of("Authorization:"), line);
  if (TextHasPrefixNoCase(line, "Content-Length:")) return ParseContentLength(value_of("Content-Length:"));
  if (TextHasPrefixNoCase(line, "Content-Type:")) {
    ParseContentType(value_of("Content-Type:"));
    return HeaderVerdict::kAccepted;
  }
  // Its bytes would otherwise be read as the next request.
  if (TextHasPrefixNoCase(line, "Transfer-Encoding:")) return HeaderVerdict::kLimitBreached;
  if (TextEqualsNoCase(line, "Connection: keep-alive")) {
    close_after_response_ = false;
    return HeaderVerdict::kAccepted;
  }
  if (TextEqualsNoCase(line, "Connection: close")) {
    close_after_response_ = true;
    return HeaderVerdict::kAccepted;
  }
  if (TextHasPrefixNoCase(line, "Host:")) {
    host_ = std::string(TextSkipLeading(value_of("Host:"), " "));
    return HeaderVerdict::kAccepted;
  }
  if (TextHasPrefixNoCase(line, "User-Agent:")) {
    user_agent_ = std::string(TextSkipLeading(value_of("User-Agent:"), " "));
    return HeaderVerdict::kAccepted;
  }
  if (TextHasPrefixNoCase(line, "Range:")) {
    if (TextHasPrefixNoCase(TextSkipLeading(value_of("Range:"), " "), "bytes="))
      return HeaderVerdict::kAccepted;
    LogMaskedStrict(kLogNetwork, "HTTP: IP %a: Bad Range value", &remote_address());
    return HeaderVerdict::kRefused;
  }
  if (TextHasPrefixNoCase(line, "Cookie:")) {
    const std::string key = cookie_name_ + "=";
    const size_t found = line.find(key);
    if (found == std::string_view::npos) return HeaderVerdict::kAccepted;
    if (session_id_.Parse(line.substr(found + key.size()))) return HeaderVerdict::kAccepted;
    LogMaskedStrict(kLogNetwork, "HTTP: IP %a: can't accept cookie - incorrect format", &remote_address());
    return HeaderVerdict::kRefused;
  }
  return HeaderVerdict::kAccepted;
}

HttpConnection::HeaderVerdict HttpConnection::CheckRefusedHeaderLine(std::string_view line) {
  if (TextHasPrefixNoCase(line, "Content-Length:")) return ParseContentLength(line.substr(15));
  if (TextHasPrefixNoCase(line, "Transfer-Encoding:")) return HeaderVerdict::kLimitBreached;
  return HeaderVerdict::kAccepted;
}

HttpConnection::HeaderVerdict HttpConnection::ParseAuthorization(std::string_view value,
                                                                 std::string_view line) {
  value = TextSkipLeading(value, " \t");
  if (!TextHasPrefixNoCase(value, "Basic")) return HeaderVerdict::kRefused;
  const std::string_view credentials = TextSkipLeading(value.substr(5), " \t");
  if (credentials.empty()) return HeaderVerdict::kRefused;
  authorization_ = std::string(line);
  user_.clear();
  password_.clear();
  if (std::optional<ByteVector> decoded = Base64Decode(credentials)) {
    const std::string_view text(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      user_ = std::string(text.substr(0, colon));
      password_ = std::string(text.substr(colon + 1));
    }
  }
  return HeaderVerdict::kAccepted;
}

HttpConnection::HeaderVerdict HttpConnection::ParseContentLength(std::string_view value) {
  value = TextTrimTrailing(TextSkipLeading(value, " \t"), " \t");
  if (content_length_seen_ || value.empty() || value.size() > 7 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return HeaderVerdict::kLimitBreached;
  }
  int64_t length = 0;
  for (char c : value) length = length * 10 + (c - '0');
  if (length > kMaxBodyBytes) return HeaderVerdict::kLimitBreached;
  content_length_seen_ = true;
  content_remaining_ = length;
  return HeaderVerdict::kAccepted;
}

void HttpConnection::ParseContentType(std::string_view value) {
  value = TextSkipLeading(value, " ");
  const std::string_view media = value.substr(0, value.find_first_of("; \r\n"));
  content_type_ = std::string(media);
  constexpr std::string_view kBoundary = "boundary=";
  const size_t found = TextFindNoCase(value, kBoundary);
  if (found == std::string_view::npos) return;
  std::string_view boundary = value.substr(found + kBoundary.size());
  boundary = TextTrimTrailing(boundary.substr(0, boundary.find(';')), " ");
  boundary_ = std::string(boundary);
}

void HttpConnection::SplitMultipart() {
  const std::string_view body(reinterpret_cast<const char*>(body_.data()), body_.size());
  const std::string delimiter = "--" + *boundary_;
  std::optional<std::string> name;
  bool in_part_head = false;
  size_t data_start = std::string_view::npos;
  size_t position = 0;
  while (position < body.size()) {
    const size_t end = body.find("\r\n", position);
    const std::string_view line = body.substr(position, end == std::string_view::npos ? end : end - position);
    const size_t next = end == std::string_view::npos ? body.size() : end + 2;
    const bool boundary_line = line.starts_with(delimiter) &&
                               (line.size() == delimiter.size() || line.substr(delimiter.size()) == "--");
    if (boundary_line) {
      if (name && data_start != std::string_view::npos) {
        // The CR LF before the boundary line ends the data; a part whose
        // boundary follows within two bytes is empty.
        const size_t data_end = std::max(data_start, position >= 2 ? position - 2 : 0);
        const std::string_view data = body.substr(data_start, data_end - data_start);
        AddParam(params_, *name, data);
        multipart_fields_.push_back({*name, std::string(data)});
      }
      name.reset();
      data_start = std::string_view::npos;
      in_part_head = true;
      if (line.size() != delimiter.size()) break;  // the last one
    } else if (in_part_head) {
      if (line.empty()) {
        in_part_head = false;
        data_start = next;
      } else if (TextHasPrefixNoCase(line, "Content-Disposition:")) {
        std::string_view rest = line.substr(sizeof("Content-Disposition:") - 1);
        while (!rest.empty()) {
          const size_t semicolon = rest.find(';');
          const std::string_view piece = TextSkipLeading(rest.substr(0, semicolon), " ");
          rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
          const size_t equals = piece.find('=');
          if (equals == std::string_view::npos || !TextEqualsNoCase(piece.substr(0, equals), "name"))
            continue;
          std::string_view value = piece.substr(equals + 1);
          if (value.starts_with('"')) value.remove_prefix(1);
          if (value.ends_with('"')) value.remove_suffix(1);
          name = std::string(value);
        }
      }
    }
    position = next;
  }
}

int HttpConnection::CheckAuthorization() {
  if (authorization_.empty()) return auth_state_;
  if (user_.empty()) {
    LogMaskedStrict(kLogNetwork, "HTTP: IP %a: Bad authentication header", &remote_address());
    return auth_state_;
  }
  if (!g_webui_settings.enable.load(std::memory_order_relaxed) && !IsApiEnabled()) return auth_state_;
  const std::optional<std::string> username = g_webui_settings.username.Get();
  if (username && !username->empty() && SameSecret(*username, user_) && CheckWebuiPassword(password_)) {
    CredentialThrottle::Get().RecordSuccess(remote_address(), GetMonotonicMs());
    auth_state_ = 1;
    return auth_state_;
  }
  // Logs in a bounded way, and delays the address's next check.
  CredentialThrottle::Get().RecordFailure(remote_address(), GetMonotonicMs());
  return auth_state_;
}

std::string HttpConnection::SessionCookieLine() const {
  // Scripts never read the session id, and no other site's page sends it.
  return "Set-Cookie: " + cookie_name_ + "=" + std::string(session_id_.text()) +
         "; path=/; HttpOnly; SameSite=Strict\r\n";
}

void HttpConnection::SendResponseHeaders(int64_t content_length, int status, const char* content_type,
                                         const char* content_encoding, bool no_cache, bool keep_alive,
                                         const char* etag, bool ask_credentials) {
  const char* reason = status == 200 ? "OK" : status == 401 ? "Unauthorized" : "ERROR";
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nConnection: " + (keep_alive ? "keep-alive" : "close") +
                     "\r\nContent-Length: " + std::to_string(content_length) +
                     "\r\nContent-Type: " + (content_type ? content_type : "text/html") + "\r\n";
  if (ask_credentials) head += "WWW-Authenticate: Basic realm=\"Quorvik Zuza\"\r\n";
  if (content_encoding) head += std::string("Content-Encoding: ") + content_encoding + "\r\n";
  if (etag) head += std::string("ETag: ") + etag + "\r\n";
  if (send_cookie_) head += SessionCookieLine();
  if (no_cache) head += "Cache-Control: no-cache, no-store, must-revalidate\r\n";
  head += extra_headers_;
  head += "\r\n";
  Write(head.data(), head.size());
  if (!keep_alive) close_after_response_ = true;
  send_cookie_ = false;
}

void HttpConnection::WriteInvalidRequest(bool keep_alive) {
  std::string head =
      std::string("HTTP/1.1 400 ERROR\r\nConnection: ") + (keep_alive ? "keep-alive" : "close") +
      "\r\nContent-Length: " + std::to_string(kInvalidRequestBody.size()) + "\r\nContent-Type: text/html\r\n";
  if (send_cookie_) head += SessionCookieLine();
  send_cookie_ = false;
  head += extra_headers_;
  head += "\r\n";
  head += kInvalidRequestBody;
  Write(head.data(), head.size());
}

void HttpConnection::SendInvalidRequest() {
  size_t length = 0;
  const char* name = params_.Size() > 0 ? params_.GetStringPtr("callback", &length) : nullptr;
  if (name && IsCallbackName({name, length})) {
    const std::string body = std::string(name, length) + "('invalid request')";
    SendResponseHeaders(static_cast<int64_t>(body.size()), 200, nullptr, nullptr, false, true, nullptr,
                        false);
    Write(body.data(), body.size());
  } else {
    WriteInvalidRequest(true);
  }
  HandOverForNextRequest();
}

void HttpConnection::RefuseRequest() {
  LogMaskedStrict(kLogNetwork, "HTTP: IP %a: request beyond the server's limits", &remote_address());
  WriteInvalidRequest(false);
  close_after_response_ = true;
  CloseWhenSent();
}

void HttpConnection::AddResponseHeaderLine(std::string_view text) {
  extra_headers_ += text.substr(0, text.find_first_of(std::string_view("\0\r\n", 3)));
  extra_headers_ += "\r\n";
}

void HttpConnection::HandOverForNextRequest() {
  if (state() == TcpState::kClosing) return;
  SetStateFlags(kCheckPending);
  Network_Wakeup(true);
  if (!close_after_response_) {
    MarkIdle();
    head_started_ms_ = 0;
    auto* next = new ReverseHTTPConnection();
    next->TakeOverConnection(*this);
    return;  // the socket is no longer ours
  }
  CloseWhenSent();
}

}  // namespace zuza
