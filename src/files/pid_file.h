#pragma once
// PidFile: the lock that lets one daemon run per storage folder. Start-up
// takes an exclusive, non-blocking flock on the pid file and keeps the file
// open for the life of the process; after forking, the process that goes on
// writes its pid into it. The lock belongs to the open file: a forked child
// shares it, and the kernel drops it when the last holder ends, so a pid file
// left by a daemon that died blocks nothing.
//
// The path is vavo.conf's "pid_file" (files/pid_file_path.h) or, without
// one, "vavo.pid" in the storage folder; the first GetPath fixes it.
//
// One object per daemon, used by the main thread only. Failures are texts for
// the user: a second daemon prints the message of its failed lock.

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace zuza {

class PidFile {
 public:
  // What start-up allows a running daemon to let go of its lock: about three
  // seconds.
  static constexpr int kLockAttempts = 30;
  static constexpr uint32_t kLockPauseMs = 100;

  // storage_dir: where the pid file is when vavo.conf names none.
  explicit PidFile(std::string storage_dir);
  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;

  std::string GetPath();

  // Opens (creating it with mode 0644) and locks the file; true at once when
  // this object holds the lock already. On failure the descriptor is closed
  // and message says why: "Can't open pid file <path>. <system error>", or
  // "Can't lock pid file. It seems Quorvik Zuza is already running" followed
  // by " with pid " and the file's first bytes (at most 19) when it has any.
  bool TryLock(std::string* message);
  // TryLock up to attempts times, pausing pause_ms after every failure (the
  // last one too); message holds the last failure's text.
  bool Lock(std::string* message, int attempts = kLockAttempts, uint32_t pause_ms = kLockPauseMs);

  // Writes this process's id as "<pid>\n" over the file's contents; false when
  // the file is not held or the write fails.
  bool WritePid();
  // The decimal number at the start of the file; 0 when the file cannot be
  // read or starts with none.
  int64_t ReadPid();

  // Closes the file, which releases the lock.
  void Close();

 private:
  std::string storage_dir_;
  std::string path_;
  UniqueFd fd_;
};

}  // namespace zuza
