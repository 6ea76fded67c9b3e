#include "net/udp_record_read.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "net/udp_log.h"
#include "net/socket.h"
#include "utp3/in_mem_log.h"
#include "utp3/sleep.h"

namespace zuza {

namespace {

// The largest source address recvmsg may write.
constexpr socklen_t kSourceLength = sizeof(sockaddr_storage);
// Enough for any control data the kernel attaches to one datagram.
constexpr size_t kSingleControlSize = 65536;

bool FindLocalAddress(msghdr& message, uint16_t port, SockAddr* local) {
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_len < sizeof(cmsghdr)) break;
    if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO &&
        header->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
      in6_pktinfo info;
      memcpy(&info, CMSG_DATA(header), sizeof info);
      local->SetIPv6(info.ipi6_addr.s6_addr, port);
      return true;
    }
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO &&
        header->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
      in_pktinfo info;
      memcpy(&info, CMSG_DATA(header), sizeof info);
      local->SetIPv4(ntohl(info.ipi_addr.s_addr), port);
      return true;
    }
  }
  return false;
}

// The record's local address from the control data; zeroed (no family)
// without packet information.
void SetRecordLocal(Utp3::ReceiveMessageRecord& record, msghdr& message, uint16_t port) {
  record.local = {};
  SockAddr local;
  if (FindLocalAddress(message, port, &local)) ToSockaddr(local, &record.local);
}

void LogOversized() {
  LogMaskedStrict(kLogUdp,
                  "UDP: ATTN: lost packet larger than net.utp3.max_packet_size_with_headers, consider changing limit");
}

}  // namespace

SockAddr LocalAddressFromControl(msghdr& message, uint16_t port) {
  SockAddr local;  // 0.0.0.0, port 0
  if (!FindLocalAddress(message, port, &local)) local = SockAddr();
  return local;
}

FailureBackoff& FailureBackoff::Global() {
  static FailureBackoff backoff;
  return backoff;
}

std::chrono::microseconds FailureBackoffDelay(uint64_t n) {
  const auto minimum = static_cast<double>(FailureBackoff::kMinimum.count());
  const auto maximum = static_cast<double>(FailureBackoff::kMaximum.count());
  return Utp3::TanhBackoff(n, 5.0 / static_cast<double>(FailureBackoff::kSteps), maximum - minimum, minimum);
}

std::chrono::microseconds FailureBackoff::NextDelay() {
  return FailureBackoffDelay(failures_.fetch_add(1, std::memory_order_relaxed));
}

void SleepWhole(std::chrono::microseconds duration) { Utp3::SleepMicros(duration); }

ReceiveErrorAction ClassifyReceiveError(int error, BackoffSleeper sleep) {
  switch (error) {
    case EINTR:
    case ECONNREFUSED:
      return ReceiveErrorAction::kRetry;
    case EMSGSIZE:
      LogOversized();
      return ReceiveErrorAction::kRetry;
    case EAGAIN:
      return ReceiveErrorAction::kStop;
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
      LogMaskedStrict(kLogUdp, "UDP: recvmsg failed %d", error);
      return ReceiveErrorAction::kStop;
    default:
      // Memory or buffer shortage and the like pass: the thread waits and
      // reads again rather than stopping the process.
      LogMaskedStrict(kLogUdp, "UDP: recvmsg unexpected error %d", error);
      sleep(FailureBackoff::Global().NextDelay());
      return ReceiveErrorAction::kRetry;
  }
}

ssize_t ReadIntoRecord(int fd, Utp3::ReceiveMessageRecord& record, uint16_t port) {
  alignas(cmsghdr) uint8_t control[kSingleControlSize];
  iovec vector{record.data, static_cast<size_t>(record.length)};
  msghdr message{};
  message.msg_name = &record.source;
  message.msg_namelen = kSourceLength;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t received = recvmsg(fd, &message, 0);
  if (received >= 0) {
    record.length = static_cast<uint64_t>(received);
    SetRecordLocal(record, message, port);
  }
  return received;
}

void UdpRecordReader::Prepare(Utp3::ReceiveMessageRecord* first, size_t count) {
  if (headers_.size() < count) {
    headers_.resize(count);
    vectors_.resize(count);
    controls_.resize(count);
  }
  for (size_t j = 0; j < count; ++j) {
    Utp3::ReceiveMessageRecord& record = first[j];
    record.local = {};
    vectors_[j] = {record.data, static_cast<size_t>(record.length)};
    msghdr& header = headers_[j].msg_hdr;
    header = {};
    header.msg_name = &record.source;
    header.msg_namelen = kSourceLength;
    header.msg_iov = &vectors_[j];
    header.msg_iovlen = 1;
    header.msg_control = controls_[j].bytes;
    header.msg_controllen = kControlSize;
    headers_[j].msg_len = 0;
  }
}

size_t UdpRecordReader::ReadSocketMmsgs(Utp3::ReceiveMessageRecord* first, Utp3::ReceiveMessageRecord* end,
                                        int64_t now_us, BackoffSleeper sleep) {
  const auto count = static_cast<size_t>(end - first);
  if (count == 0) return 0;
  Prepare(first, count);
  int read = 0;
  while ((read = recvmmsg(fd_, headers_.data(), static_cast<unsigned>(count), 0, nullptr)) < 1) {
    // recvmmsg answers 0 only for an empty batch, which never gets here.
    if (read == 0 || ClassifyReceiveError(errno, sleep) == ReceiveErrorAction::kStop) return 0;
  }
  Utp3::InMemLog& trace = Utp3::InMemLog::Global();
  if (trace.IsOn()) {
    trace.Record("ReadSocketMmsgs:commit", "dTus;count", static_cast<uint64_t>(now_us - previous_read_us_),
                 static_cast<uint64_t>(read));
  }
  previous_read_us_ = now_us;
  FailureBackoff::Global().Reset();
  for (int j = 0; j < read; ++j) {
    first[j].length = headers_[j].msg_len;
    SetRecordLocal(first[j], headers_[j].msg_hdr, port_);
  }
  return static_cast<size_t>(read);
}

size_t UdpRecordReader::ReadSingles(Utp3::ReceiveMessageRecord* first, Utp3::ReceiveMessageRecord* end,
                                    BackoffSleeper sleep) {
  size_t filled = 0;
  for (Utp3::ReceiveMessageRecord* record = first; record != end;) {
    record->local = {};
    if (ReadIntoRecord(fd_, *record, port_) >= 0) {
      ++filled;
      ++record;
      continue;
    }
    if (ClassifyReceiveError(errno, sleep) == ReceiveErrorAction::kStop) break;
  }
  if (filled != 0) FailureBackoff::Global().Reset();
  return filled;
}

void RaiseSocketBuffer(int fd, int wanted, int option, const char* name) {
  const auto read_value = [&](int* value) {
    socklen_t length = sizeof *value;
    if (getsockopt(fd, SOL_SOCKET, option, value, &length) == 0) return true;
    LogMaskedStrict(kLogUdp, "UDP: UDP getsockopt(%S) failed: %d", name, errno);
    return false;
  };
  int current = 0;
  if (!read_value(&current)) return;
  LogMaskedStrict(kLogUdp, "UDP: UDP getsockopt(%S) default=%d", name, current);
  if (wanted < current) return;
  const int step = wanted < 20 ? 1 : wanted / 10;
  for (int size = wanted; size >= current; size -= step) {
    if (setsockopt(fd, SOL_SOCKET, option, &size, sizeof size) != 0) {
      LogMaskedStrict(kLogUdp, "UDP: UDP setsockopt(%S, %d) failed: %d", name, size, errno);
      continue;
    }
    int granted = 0;
    if (!read_value(&granted)) continue;
    if (granted >= size) {
      LogMaskedStrict(kLogUdp, "UDP: UDP increased %S to %d", name, granted);
      return;
    }
    LogMaskedStrict(kLogUdp, "UDP: UDP failed increasing %S, requested=%d actual=%d", name, size, granted);
  }
}

}  // namespace zuza
