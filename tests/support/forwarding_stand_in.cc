#include "support/forwarding_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zuza {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Sends the whole exchange and reads until the service closes; none when no
// connection could be made.
std::optional<std::string> Exchange(uint16_t port, const std::string& bytes) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return std::nullopt;
  }
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) break;
    sent += static_cast<size_t>(count);
  }
  std::string answer;
  char buffer[65536];
  for (;;) {
    const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
    if (count <= 0) break;
    answer.append(buffer, static_cast<size_t>(count));
  }
  close(fd);
  return answer;
}

// A chunked body joined; what cannot be read ends it.
std::string Unchunk(std::string_view chunked) {
  std::string body;
  size_t at = 0;
  for (;;) {
    const size_t line_end = chunked.find("\r\n", at);
    if (line_end == std::string_view::npos) break;
    const std::string size_text(chunked.substr(at, line_end - at));
    char* end = nullptr;
    const size_t size = std::strtoul(size_text.c_str(), &end, 16);
    if (end == size_text.c_str() || size == 0 || line_end + 2 + size > chunked.size()) break;
    body.append(chunked.substr(line_end + 2, size));
    at = line_end + 2 + size + 2;
  }
  return body;
}

}  // namespace

ForwardingStandIn::ForwardingStandIn(uint16_t service_port, Rewriter rewriter)
    : service_port_(service_port),
      rewriter_(std::move(rewriter)),
      frame_([this](const StandInRequest& request) { return Forward(request); }) {}

StandInReply ForwardingStandIn::Forward(const StandInRequest& read) const {
  StandInRequest request = read;
  if (rewriter_) rewriter_(request);
  std::string bytes = request.method + " " + request.target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : request.headers) {
    if (!EqualsIgnoringCase(name, "Connection")) bytes += name + ": " + value + "\r\n";
  }
  bytes += "Connection: close\r\n\r\n" + request.body;
  const std::optional<std::string> answer = Exchange(service_port_, bytes);
  const size_t head_end = answer ? answer->find("\r\n\r\n") : std::string::npos;
  if (head_end == std::string::npos) return StandInReply{502, {}, "no answer from the service"};

  StandInReply reply;
  const std::string_view head(answer->data(), head_end);
  const size_t first_line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, first_line_end);
  const size_t blank = status_line.find(' ');
  const std::string status_text(blank == std::string_view::npos ? "" : status_line.substr(blank + 1, 3));
  const int status = std::atoi(status_text.c_str());
  reply.status = status >= 100 && status <= 599 ? status : 502;
  bool chunked = false;
  for (size_t at = first_line_end; at != std::string_view::npos && at < head.size();) {
    const size_t start = at + 2;
    const size_t end = std::min(head.find("\r\n", start), head.size());
    const std::string_view line = head.substr(start, end - start);
    at = end == head.size() ? std::string_view::npos : end;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
      chunked = true;
      continue;
    }
    // The frame gives the length of the body it sends, and its own choice
    // of keeping the connection; a HEAD answer keeps the length it names.
    if (EqualsIgnoringCase(name, "Connection")) continue;
    if (EqualsIgnoringCase(name, "Content-Length") && request.method != "HEAD") continue;
    reply.headers.emplace_back(name, std::string(value));
  }
  const std::string_view body = std::string_view(*answer).substr(head_end + 4);
  reply.body = chunked ? Unchunk(body) : std::string(body);
  return reply;
}

}  // namespace zuza
