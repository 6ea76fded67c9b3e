#pragma once
// The yardstick of the in-memory pipe benchmarks: a Unix stream socketpair
// written on the benchmark's thread and drained by a thread of its own.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace zuza::bench {

// Writes all of it unless the socket fails; answers the bytes that went.
inline uint64_t WriteAll(int fd, const uint8_t* data, uint64_t size) {
  uint64_t left = size;
  while (left != 0) {
    const ssize_t n = send(fd, data, left, MSG_NOSIGNAL);
    if (n <= 0) break;
    data += n;
    left -= static_cast<uint64_t>(n);
  }
  return size - left;
}

class DrainedSocketpair {
 public:
  // Sees every read's bytes, on the draining thread.
  using OnRead = std::function<void(const uint8_t* data, uint64_t size)>;

  DrainedSocketpair() = default;
  DrainedSocketpair(const DrainedSocketpair&) = delete;
  DrainedSocketpair& operator=(const DrainedSocketpair&) = delete;
  ~DrainedSocketpair() { Finish(); }

  // whole_reads: every read waits for read_size bytes, so one write of that
  // size arrives in one read.
  bool Open(uint64_t read_size, OnRead on_read, bool whole_reads = false) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    writer_ = UniqueFd(fds[0]);
    reader_ = UniqueFd(fds[1]);
    drain_ = std::thread([this, read_size, whole_reads, on_read = std::move(on_read)] {
      std::vector<uint8_t> buffer(read_size);
      for (;;) {
        const ssize_t n = recv(reader_.Get(), buffer.data(), buffer.size(), whole_reads ? MSG_WAITALL : 0);
        if (n <= 0) break;
        read_ += static_cast<uint64_t>(n);
        on_read(buffer.data(), static_cast<uint64_t>(n));
      }
    });
    return true;
  }

  // False when the socket failed before all of it went.
  bool Write(const uint8_t* data, uint64_t size) {
    const uint64_t written = WriteAll(writer_.Get(), data, size);
    written_ += written;
    return written == size;
  }

  // Ends the stream and waits for the drain; true when every written byte
  // was read.
  bool Finish() {
    if (drain_.joinable()) {
      shutdown(writer_.Get(), SHUT_WR);
      drain_.join();
    }
    return read_ == written_;
  }

  uint64_t written() const { return written_; }

 private:
  UniqueFd writer_;
  UniqueFd reader_;
  std::thread drain_;
  uint64_t written_ = 0;
  // Draining thread until joined.
  uint64_t read_ = 0;
};

}  // namespace zuza::bench
