#pragma once
// minizip's I/O table over a stream of our own, for the ZIP reader (an
// archive in memory) and the ZIP writer (a descriptor we opened). Internal to
// those two: it needs minizip's headers, which only their sources see.
//
// Ops names the stream type and its static operations:
//   using Stream = ...;
//   static bool Open(Stream*);  // whether minizip may use the stream
//   static uint64_t Read(Stream*, void* buffer, uint64_t size);
//   static uint64_t Write(Stream*, const void* data, uint64_t size);
//   static uint64_t Tell(Stream*);
//   static bool Seek(Stream*, uint64_t offset, int whence);  // SEEK_SET, SEEK_CUR or SEEK_END
//   static bool Close(Stream*);
//   static bool Failed(Stream*);  // a call has failed
// Counts answered are the bytes done; minizip treats a short count as an
// error. A seek origin minizip does not define is refused before Seek.

#include <ioapi.h>

#include <cstdint>
#include <cstdio>

namespace zuza {

template <typename Ops>
zlib_filefunc64_def MakeZipFileFunctions(typename Ops::Stream* stream) {
  using Stream = typename Ops::Stream;
  zlib_filefunc64_def functions = {};
  functions.zopen64_file = [](voidpf opaque, const void*, int) -> voidpf {
    return Ops::Open(static_cast<Stream*>(opaque)) ? opaque : nullptr;
  };
  functions.zread_file = [](voidpf, voidpf file, void* buffer, uLong size) -> uLong {
    return static_cast<uLong>(Ops::Read(static_cast<Stream*>(file), buffer, size));
  };
  functions.zwrite_file = [](voidpf, voidpf file, const void* data, uLong size) -> uLong {
    return static_cast<uLong>(Ops::Write(static_cast<Stream*>(file), data, size));
  };
  functions.ztell64_file = [](voidpf, voidpf file) -> ZPOS64_T {
    return static_cast<ZPOS64_T>(Ops::Tell(static_cast<Stream*>(file)));
  };
  functions.zseek64_file = [](voidpf, voidpf file, ZPOS64_T offset, int origin) -> long {
    int whence;
    switch (origin) {
      case ZLIB_FILEFUNC_SEEK_SET:
        whence = SEEK_SET;
        break;
      case ZLIB_FILEFUNC_SEEK_CUR:
        whence = SEEK_CUR;
        break;
      case ZLIB_FILEFUNC_SEEK_END:
        whence = SEEK_END;
        break;
      default:
        return -1;
    }
    return Ops::Seek(static_cast<Stream*>(file), offset, whence) ? 0 : -1;
  };
  functions.zclose_file = [](voidpf, voidpf file) -> int {
    return Ops::Close(static_cast<Stream*>(file)) ? 0 : -1;
  };
  functions.zerror_file = [](voidpf, voidpf file) -> int {
    return Ops::Failed(static_cast<Stream*>(file)) ? 1 : 0;
  };
  functions.opaque = stream;
  return functions;
}

}  // namespace zuza
