#pragma once

namespace zuza {

// UniqueFd: the one owner of an open file descriptor. The descriptor is closed
// when its owner goes or is given another; a move hands it on. Closing keeps
// errno, so a failure being reported survives the clean-up. -1 is "none";
// every other number, the standard streams included, is a descriptor to close.
// Not shared between threads: like the descriptor itself, it is handed over.

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool IsValid() const { return fd_ != -1; }
  explicit operator bool() const { return IsValid(); }

  // The descriptor, now the caller's to close; none is held after.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what is held (errno kept) and holds fd instead.
  void Reset(int fd = -1);
  // Closes now and says whether close succeeded: some file systems report a
  // write they could not complete only here. None is held after, either way;
  // false (errno set) for a failed close, true when nothing was held.
  bool Close();

 private:
  int fd_ = -1;
};

}  // namespace zuza
