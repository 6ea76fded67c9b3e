#pragma once
// Desktop-style attribute bits of a path, computed from its status (lstat)
// and the process's effective user and group, and setting permissions from
// such bits. Rights are judged as the permission bits grant them: the other
// bit; the group bit when the effective group is the file's or 0; the owner
// bit when the effective user is the file's owner or 0. So user 0 gets no
// right the bits do not grant. Errors as file_ops.h says; any thread may call
// these.

#include <cstdint>
#include <optional>

namespace zuza {

constexpr uint32_t kFileAttributeReadOnly = 0x1;  // readable, not writable
constexpr uint32_t kFileAttributeExecutable = 0x8;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeSpecial = 0x40;  // character or block device, socket or pipe
constexpr uint32_t kFileAttributeReadWrite = 0x80;
constexpr uint32_t kFileAttributeSymlink = 0x400;
constexpr uint32_t kFileAttributeWriteOnly = 0x4000;      // writable, not readable
constexpr uint32_t kFileAttributeOtherReadable = 0x8000;  // the other-read bit is set

// None when the status cannot be read.
std::optional<uint32_t> GetFileAttributes(const char* path);
// chmod to 0666 (0x80), 0444 (0x1) or 0111 (0x8 alone), with every execute
// bit added when 0x8 comes with 0x80 or 0x1, less the creation mask. Bits
// without any of these three are logged as a programming error: false
// with errno EINVAL.
bool SetFileAttributes(const char* path, uint32_t attributes);
// The same with fchmod; the path only names the file in the message.
bool SetDescriptorAttributes(int fd, const char* path, uint32_t attributes);

}  // namespace zuza
