#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zuza {

namespace {

bool IsOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

// Both ends of a new pipe, owned.
std::pair<UniqueFd, UniqueFd> Pipe() {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

TEST(UniqueFd, ClosesWhatItHoldsWhenItGoes) {
  int raw;
  {
    UniqueFd none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.Get(), -1);
    auto [read_end, write_end] = Pipe();
    raw = read_end.Get();
    EXPECT_TRUE(read_end.IsValid());
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueFd, MovesHandOwnershipOn) {
  auto [read_end, write_end] = Pipe();
  int raw = read_end.Get();
  UniqueFd moved(std::move(read_end));
  EXPECT_FALSE(read_end.IsValid());
  EXPECT_EQ(moved.Get(), raw);

  UniqueFd assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.Get(), raw);
  // Assigning over a held descriptor closes that one.
  int other = write_end.Get();
  assigned = std::move(write_end);
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_EQ(assigned.Get(), other);
  EXPECT_TRUE(IsOpen(other));
}

TEST(UniqueFd, ReleaseHandsTheDescriptorToTheCaller) {
  auto [read_end, write_end] = Pipe();
  int raw = read_end.Release();
  EXPECT_FALSE(read_end.IsValid());
  read_end.Reset();
  EXPECT_TRUE(IsOpen(raw));
  close(raw);
}

TEST(UniqueFd, ResetClosesAndKeepsErrno) {
  auto [read_end, write_end] = Pipe();
  int first = read_end.Get();
  int second = write_end.Release();
  errno = ENOSPC;
  read_end.Reset(second);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(IsOpen(first));
  EXPECT_EQ(read_end.Get(), second);
  read_end.Reset();
  EXPECT_FALSE(read_end.IsValid());
  EXPECT_FALSE(IsOpen(second));
}

TEST(UniqueFd, CloseReportsAFailedClose) {
  auto [read_end, write_end] = Pipe();
  EXPECT_TRUE(read_end.Close());
  EXPECT_FALSE(read_end.IsValid());
  EXPECT_TRUE(read_end.Close());  // nothing held

  // A number closed behind the owner's back fails to close again.
  int raw = write_end.Get();
  close(raw);
  EXPECT_FALSE(write_end.Close());
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(write_end.IsValid());
}

TEST(UniqueFd, StandardStreamsAreDescriptorsLikeAnyOther) {
  int saved = dup(1);
  ASSERT_NE(saved, -1);
  { UniqueFd out(1); }
  EXPECT_FALSE(IsOpen(1));
  ASSERT_EQ(dup2(saved, 1), 1);
  close(saved);
}

}  // namespace

}  // namespace zuza
