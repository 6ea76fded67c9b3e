#include "logging/crash_dump_writer.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "program_version.h"

namespace zuza {

namespace {

constexpr size_t kStackWords = 256;
constexpr int kBacktraceFrames = 64;
constexpr size_t kPageSize = 4096;
constexpr int kMaxNameAttempts = 100;

// Raw system calls: the sanitizers' interceptors of write() would check the
// copied memory against their own bookkeeping, which a crash dump must not.
ssize_t RawWrite(int fd, const void* data, size_t length) {
  return syscall(SYS_write, fd, data, length);
}

void WriteAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = RawWrite(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    length -= static_cast<size_t>(n);
  }
}

// Decimal digits of value into out (at least 21 bytes), NUL-terminated; the length.
size_t FormatDecimal(uint64_t value, char* out) {
  char digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  for (size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  out[count] = '\0';
  return count;
}

// Fixed-size text builder: appends until full and then remembers it overflowed.
class FixedText {
 public:
  FixedText(char* buffer, size_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }
  void Append(const char* text) {
    size_t length = strlen(text);
    if (used_ + length >= size_) {
      overflow_ = true;
      return;
    }
    memcpy(buffer_ + used_, text, length + 1);
    used_ += length;
  }
  void AppendDecimal(uint64_t value) {
    char digits[21];
    FormatDecimal(value, digits);
    Append(digits);
  }
  bool ok() const { return !overflow_; }

 private:
  char* buffer_;
  size_t size_;
  size_t used_ = 0;
  bool overflow_ = false;
};

class DumpStream {
 public:
  explicit DumpStream(int fd) : fd_(fd) {}
  ~DumpStream() { Flush(); }
  DumpStream(const DumpStream&) = delete;
  DumpStream& operator=(const DumpStream&) = delete;

  void Bytes(const void* data, size_t length) {
    if (length > sizeof buffer_ - used_) {
      Flush();
      if (length > sizeof buffer_) {
        WriteAll(fd_, data, length);
        return;
      }
    }
    memcpy(buffer_ + used_, data, length);
    used_ += length;
  }
  void Text(const char* text) { Bytes(text, strlen(text)); }
  void Decimal(uint64_t value) {
    char digits[21];
    Bytes(digits, FormatDecimal(value, digits));
  }
  void Hex(uint64_t value) {
    char text[18] = {'0', 'x'};
    for (int i = 0; i < 16; ++i) text[2 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
    Bytes(text, sizeof text);
  }
  void Flush() {
    WriteAll(fd_, buffer_, used_);
    used_ = 0;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  size_t used_ = 0;
  char buffer_[2048];
};

// Copies what can be read of [source, source + length) into out, stopping at
// the first unreadable byte: the kernel checks the source while it moves the
// bytes through the pipe. length must fit the pipe (at most one page here).
size_t CopyReadable(const int pipe_fds[2], void* out, const void* source, size_t length) {
  if (pipe_fds[0] < 0) return 0;
  ssize_t written = RawWrite(pipe_fds[1], source, length);
  if (written <= 0) return 0;
  size_t copied = 0;
  while (copied < static_cast<size_t>(written)) {
    ssize_t n = read(pipe_fds[0], static_cast<char*>(out) + copied, static_cast<size_t>(written) - copied);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    copied += static_cast<size_t>(n);
  }
  return copied;
}

// The largest piece of [address, address + length) that stays within one page.
size_t PieceInPage(uintptr_t address, size_t length) {
  size_t to_page_end = kPageSize - address % kPageSize;
  return length < to_page_end ? length : to_page_end;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    default:
      return "?";
  }
}

void WriteHeader(DumpStream& out, const CrashContext& crash) {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  out.Text(ZUZA_PROGRAM_NAME " crash dump\nversion: " ZUZA_VERSION_TEXT "\ntime: ");
  out.Decimal(static_cast<uint64_t>(now.tv_sec));
  out.Text("\npid: ");
  out.Decimal(static_cast<uint64_t>(crash.pid));
  out.Text("\nthread: ");
  out.Decimal(static_cast<uint64_t>(crash.tid));
  out.Text("\nsignal: ");
  out.Decimal(static_cast<uint64_t>(crash.signal));
  out.Text(" ");
  out.Text(SignalName(crash.signal));
  out.Text(" code ");
  int code = crash.info ? crash.info->si_code : 0;
  if (code < 0) out.Text("-");
  out.Decimal(static_cast<uint64_t>(code < 0 ? -static_cast<int64_t>(code) : code));
  out.Text("\naddress: ");
  out.Hex(crash.info ? reinterpret_cast<uintptr_t>(crash.info->si_addr) : 0);
  out.Text("\n");
}

void WriteRegister(DumpStream& out, const char* name, uint64_t value) {
  out.Text(name);
  out.Text(" ");
  out.Hex(value);
  out.Text("\n");
}

// Writes the registers and returns the stack pointer (0 when unknown).
uintptr_t WriteRegisters(DumpStream& out, const void* ucontext) {
  out.Text("registers:\n");
  if (!ucontext) return 0;
  const mcontext_t& machine = static_cast<const ucontext_t*>(ucontext)->uc_mcontext;
#if defined(__x86_64__)
  static const char* const kNames[NGREG] = {"r8",  "r9",  "r10",    "r11", "r12",    "r13",     "r14", "r15",
                                            "rdi", "rsi", "rbp",    "rbx", "rdx",    "rax",     "rcx", "rsp",
                                            "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
  for (int i = 0; i < NGREG; ++i) WriteRegister(out, kNames[i], static_cast<uint64_t>(machine.gregs[i]));
  return static_cast<uintptr_t>(machine.gregs[REG_RSP]);
#elif defined(__aarch64__)
  for (int i = 0; i < 31; ++i) {
    char name[8] = "x";
    FormatDecimal(static_cast<uint64_t>(i), name + 1);
    WriteRegister(out, name, machine.regs[i]);
  }
  WriteRegister(out, "sp", machine.sp);
  WriteRegister(out, "pc", machine.pc);
  WriteRegister(out, "pstate", machine.pstate);
  return static_cast<uintptr_t>(machine.sp);
#else
  (void)machine;
  return 0;
#endif
}

void WriteStackWords(DumpStream& out, const int pipe_fds[2], uintptr_t stack_pointer) {
  uint64_t words[kStackWords];
  size_t copied = 0;
  while (stack_pointer && copied < sizeof words) {
    uintptr_t from = stack_pointer + copied;
    size_t piece = PieceInPage(from, sizeof words - copied);
    size_t n = CopyReadable(pipe_fds, reinterpret_cast<char*>(words) + copied,
                            reinterpret_cast<const void*>(from), piece);
    copied += n;
    if (n < piece) break;
  }
  out.Text("stack: ");
  out.Hex(stack_pointer);
  out.Text(" ");
  out.Decimal(copied / sizeof(uint64_t));
  out.Text(" words\n");
  for (size_t i = 0; i < copied / sizeof(uint64_t); ++i) {
    if (i % 4 == 0) {
      out.Hex(stack_pointer + i * sizeof(uint64_t));
      out.Text(":");
    }
    out.Text(" ");
    out.Hex(words[i]);
    if (i % 4 == 3) out.Text("\n");
  }
  if ((copied / sizeof(uint64_t)) % 4 != 0) out.Text("\n");
}

void WriteRegion(DumpStream& out, const int pipe_fds[2], const AppMemoryRegion& region) {
  out.Text("memory ");
  out.Hex(reinterpret_cast<uintptr_t>(region.address));
  out.Text(" ");
  out.Decimal(region.length);
  out.Text("\n");
  char page[kPageSize];
  size_t done = 0;
  while (done < region.length) {
    uintptr_t from = reinterpret_cast<uintptr_t>(region.address) + done;
    size_t piece = PieceInPage(from, region.length - done);
    size_t n = CopyReadable(pipe_fds, page, reinterpret_cast<const void*>(from), piece);
    memset(page + n, 0, piece - n);
    out.Bytes(page, piece);
    done += piece;
  }
  out.Text("\n");
}

void WriteMemoryMap(DumpStream& out) {
  out.Text("maps:\n");
  int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  char chunk[kPageSize];
  for (;;) {
    ssize_t n = read(maps, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.Bytes(chunk, static_cast<size_t>(n));
  }
  close(maps);
}

void WriteBacktrace(DumpStream& out) {
  out.Text("backtrace:\n");
  void* frames[kBacktraceFrames];
  int count = backtrace(frames, kBacktraceFrames);
  out.Flush();
  backtrace_symbols_fd(frames, count, out.fd());
}

}  // namespace

int CreateCrashDumpFile(const char* directory, pid_t pid, pid_t tid) {
  if (!directory || !*directory) return -1;
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    char path[PATH_MAX];
    FixedText name(path, sizeof path);
    name.Append(directory);
    if (directory[strlen(directory) - 1] != '/') name.Append("/");
    name.AppendDecimal(static_cast<uint64_t>(now.tv_sec));
    name.Append("-");
    name.AppendDecimal(static_cast<uint64_t>(pid));
    name.Append("-");
    name.AppendDecimal(static_cast<uint64_t>(tid));
    if (attempt > 0) {
      name.Append("-");
      name.AppendDecimal(static_cast<uint64_t>(attempt));
    }
    name.Append(".dmp");
    if (!name.ok()) return -1;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void WriteCrashDump(int fd, const CrashContext& crash) {
  int pipe_fds[2] = {-1, -1};
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) pipe_fds[0] = pipe_fds[1] = -1;
  {
    DumpStream out(fd);
    WriteHeader(out, crash);
    uintptr_t stack_pointer = WriteRegisters(out, crash.ucontext);
    WriteStackWords(out, pipe_fds, stack_pointer);
    for (size_t i = 0; i < crash.region_count; ++i) WriteRegion(out, pipe_fds, crash.regions[i]);
    WriteMemoryMap(out);
    WriteBacktrace(out);
  }
  if (pipe_fds[0] >= 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
  }
}

void PrepareCrashBacktrace() {
  void* frame;
  backtrace(&frame, 1);
}

}  // namespace zuza
