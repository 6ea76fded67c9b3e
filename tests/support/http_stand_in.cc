#include "support/http_stand_in.h"

#include <algorithm>
#include <cctype>
#include <locale>

#include "base/url.h"

namespace zuza {

namespace {

bool SameInAnyCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

const char* ReasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::optional<std::string> FirstValue(const std::vector<std::pair<std::string, std::string>>& pairs,
                                      std::string_view name, bool any_case) {
  for (const auto& [key, value] : pairs) {
    if (any_case ? SameInAnyCase(key, name) : key == name) return value;
  }
  return std::nullopt;
}

bool AsksToClose(const std::vector<std::pair<std::string, std::string>>& headers) {
  const std::optional<std::string> connection = FirstValue(headers, "Connection", true);
  return connection && SameInAnyCase(*connection, "close");
}

struct Answer {
  std::string head;
  std::string body;  // what goes after the head on the wire
};

Answer Format(const StandInReply& reply, bool head_only) {
  Answer answer;
  answer.head = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonOf(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) answer.head += name + ": " + value + "\r\n";
  const bool bodiless = reply.status < 200 || reply.status == 204 || reply.status == 304;
  if (!bodiless && !FirstValue(reply.headers, "Content-Length", true)) {
    answer.head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  answer.head += "\r\n";
  if (!bodiless && !head_only) answer.body = reply.body;
  return answer;
}

// The head of one request: its request line and header lines; nullopt with
// the reason when it is not one.
std::optional<StandInRequest> ParseHead(std::string_view head, std::string* reason) {
  StandInRequest request;
  size_t at = head.find("\r\n");
  const std::string_view line = head.substr(0, at);
  const size_t first_blank = line.find(' ');
  const size_t second_blank = first_blank == std::string_view::npos ? first_blank : line.find(' ', first_blank + 1);
  if (second_blank == std::string_view::npos || first_blank == 0 || second_blank == first_blank + 1 ||
      !line.substr(second_blank + 1).starts_with("HTTP/1.")) {
    *reason = "bad request line";
    return std::nullopt;
  }
  request.method = std::string(line.substr(0, first_blank));
  request.target = std::string(line.substr(first_blank + 1, second_blank - first_blank - 1));
  while (at != std::string_view::npos) {
    const size_t next = head.find("\r\n", at + 2);
    const std::string_view header = head.substr(at + 2, next == std::string_view::npos ? next : next - at - 2);
    at = next;
    const size_t colon = header.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
      *reason = "bad header line";
      return std::nullopt;
    }
    request.headers.emplace_back(header.substr(0, colon), TrimBlanks(header.substr(colon + 1)));
  }
  const size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) {
    std::string_view query = std::string_view(request.target).substr(question + 1);
    while (!query.empty()) {
      const std::string_view piece = query.substr(0, query.find('&'));
      query.remove_prefix(std::min(query.size(), piece.size() + 1));
      if (piece.empty()) continue;
      const size_t equals = piece.find('=');
      request.query.emplace_back(UrlDecode(piece.substr(0, equals)),
                                 equals == std::string_view::npos ? std::string() : UrlDecode(piece.substr(equals + 1)));
    }
  }
  return request;
}

}  // namespace

std::optional<std::string> StandInRequest::Header(std::string_view name) const {
  return FirstValue(headers, name, true);
}

std::optional<std::string> StandInRequest::Query(std::string_view name) const {
  return FirstValue(query, name, false);
}

namespace {

// std::regex narrows every character of a pattern through the locale's
// ctype facet, whose table of narrowed characters fills on first use, with
// no lock. A handler that compiles a pattern on the serving thread while
// the test compiles one of its own would race on that table: it is filled
// whole before the thread starts.
void FillNarrowTable() {
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  for (int c = 1; c < 256; ++c) ctype.narrow(static_cast<char>(c), '\0');
}

}  // namespace

HttpStandIn::HttpStandIn(Handler handler) : LoopbackServer(0), handler_(std::move(handler)) {
  FillNarrowTable();
  Start();
}

HttpStandIn::~HttpStandIn() {
  std::thread dripper;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dripper = std::move(dripper_);
    changed_.notify_all();
  }
  if (dripper.joinable()) dripper.join();
  Kill();
}

std::string HttpStandIn::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void HttpStandIn::AddFault(StandInFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(std::move(fault));
}

void HttpStandIn::SetChecker(Checker checker) {
  std::lock_guard<std::mutex> lock(mutex_);
  checker_ = std::move(checker);
}

std::vector<StandInRequest> HttpStandIn::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::vector<std::string> HttpStandIn::complaints() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return complaints_;
}

bool HttpStandIn::WaitForRequests(size_t count) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return log_.size() >= count; });
}

bool HttpStandIn::WaitForHeld(size_t count) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return held_.size() >= count; });
}

void HttpStandIn::ReleaseHeld() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_through_ = next_held_;
  }
  Wake();
}

size_t HttpStandIn::Dripping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return drips_.size();
}

size_t HttpStandIn::DripsBegun() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return drips_begun_;
}

void HttpStandIn::RunDripper() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    changed_.wait_for(lock, std::chrono::milliseconds(20));
    if (stopping_ || drips_.empty()) continue;
    lock.unlock();
    Wake();
    lock.lock();
  }
}

void HttpStandIn::DripDue() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto drip = drips_.begin(); drip != drips_.end();) {
    Client* client = nullptr;
    for (auto& [fd, candidate] : clients()) {
      if (candidate.name == drip->connection && !candidate.reset) client = &candidate;
    }
    if (!client) {
      drip = drips_.erase(drip);
      changed_.notify_all();
      continue;
    }
    if (drip->next <= now && client->out.empty()) {
      Send(*client, drip->answer.substr(0, 1), drip->close && drip->answer.size() == 1);
      drip->answer.erase(0, 1);
      drip->next = now + drip->interval;
    }
    if (drip->answer.empty()) {
      drip = drips_.erase(drip);
      changed_.notify_all();
      continue;
    }
    ++drip;
  }
}

std::optional<StandInFault> HttpStandIn::TakeFault(const StandInRequest& request) {
  for (auto fault = faults_.begin(); fault != faults_.end(); ++fault) {
    if (fault->matches && !fault->matches(request)) continue;
    StandInFault taken = std::move(*fault);
    faults_.erase(fault);
    return taken;
  }
  return std::nullopt;
}

bool HttpStandIn::OnReceived(Client& client) {
  if (client.name.empty()) client.name = std::to_string(next_connection_++);
  bool keep = true;
  while (!client.close_when_sent && !client.reset && Serve(client, &keep)) {
  }
  return keep;
}

bool HttpStandIn::Serve(Client& client, bool* keep) {
  const size_t end = client.in.find("\r\n\r\n");
  std::string reason;
  std::optional<StandInRequest> request;
  size_t length = 0;
  if (end == std::string::npos) {
    if (client.in.size() <= kMaxHead) return false;
    reason = "request head over 64 KiB";
  } else if ((request = ParseHead(std::string_view(client.in).substr(0, end), &reason))) {
    const std::optional<std::string> length_text = request->Header("Content-Length");
    if (request->Header("Transfer-Encoding")) {
      reason = "Transfer-Encoding is not served";
    } else if (length_text && (length_text->empty() || length_text->size() > 10 ||
                               length_text->find_first_not_of("0123456789") != std::string::npos ||
                               (length = std::stoull(*length_text)) > kMaxBody)) {
      reason = "bad Content-Length " + *length_text;
    }
  }
  if (!reason.empty()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      complaints_.push_back("unreadable request on connection " + client.name + ": " + reason);
      changed_.notify_all();
    }
    client.in.clear();
    Send(client, Format({400, {{"Connection", "close"}}, reason}, false).head + reason, true);
    return false;
  }
  if (client.in.size() < end + 4 + length) return false;
  request->body = client.in.substr(end + 4, length);
  client.in.erase(0, end + 4 + length);
  request->connection = std::stoul(client.name);

  Checker checker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    request->number = log_.size();
    checker = checker_;
  }
  const std::optional<std::string> complaint = checker ? checker(*request) : std::nullopt;
  std::optional<StandInFault> fault;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(*request);
    if (complaint) {
      complaints_.push_back("request " + std::to_string(request->number) + " (" + request->method + " " +
                            request->target + "): " + *complaint);
    }
    fault = TakeFault(*request);
    changed_.notify_all();
  }
  const StandInFault::Kind kind = fault ? fault->kind : StandInFault::Kind::kStatus;
  if (fault && kind == StandInFault::Kind::kReset) {
    client.reset = true;
    *keep = false;
    return false;
  }
  StandInReply reply;
  if (fault && kind == StandInFault::Kind::kStatus) {
    reply.status = fault->status;
    reply.body = fault->body;
  } else if (handler_) {
    reply = handler_(*request);
  } else {
    reply.status = 404;
  }
  const Answer answer = Format(reply, request->method == "HEAD");
  bool close = AsksToClose(request->headers) || AsksToClose(reply.headers);
  std::string text = answer.head + answer.body;
  if (fault && kind == StandInFault::Kind::kCutBody) {
    text = answer.head + answer.body.substr(0, answer.body.size() / 2);
    close = true;
  }
  if (fault && kind == StandInFault::Kind::kDrip) {
    std::lock_guard<std::mutex> lock(mutex_);
    drips_.push_back({client.name, std::move(text), close, fault->drip_interval, std::chrono::steady_clock::now()});
    ++drips_begun_;
    if (!stopping_ && !dripper_.joinable()) dripper_ = std::thread([this] { RunDripper(); });
    changed_.notify_all();
    return !close;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An answer queues behind one held on its connection.
    const bool behind = std::any_of(held_.begin(), held_.end(), [&](const Held& held) {
      return held.connection == client.name;
    });
    if ((fault && kind == StandInFault::Kind::kHold) || behind) {
      held_.push_back({next_held_++, client.name, std::move(text), close});
      changed_.notify_all();
      return !close;
    }
  }
  Send(client, std::move(text), close);
  return !close;
}

void HttpStandIn::Send(Client& client, std::string answer, bool close) {
  client.out += answer;
  if (close) client.close_when_sent = true;
}

void HttpStandIn::OnWake() {
  DripDue();
  std::vector<Held> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto kept = std::stable_partition(held_.begin(), held_.end(),
                                            [&](const Held& held) { return held.sequence >= released_through_; });
    released.assign(std::make_move_iterator(kept), std::make_move_iterator(held_.end()));
    held_.erase(kept, held_.end());
  }
  for (Held& held : released) {
    for (auto& [fd, client] : clients()) {
      if (client.name == held.connection && !client.reset) Send(client, std::move(held.answer), held.close);
    }
  }
}

}  // namespace zuza
