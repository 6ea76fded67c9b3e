#pragma once
// SQLiteVFS: the SQLite file system "quorvik-vfs", layered over the default
// one. Every file opened through it is read whole into memory at open, in
// sequential chunks of at most 2 MiB, and then served from that image:
// reads are copies, locks are granted without locking, and writes and
// truncations are refused with SQLITE_FULL (13). The per-folder database
// opens read-only through it to preload a large database with a few big
// reads. Everything that is not a data access goes to the default file
// system unchanged.
//
// A file leaves memory mode for good through the file control
// kLeaveMemoryMode; from then on every method reaches the real file.
//
// The image is a snapshot of the file at open: only read-only connections
// that may read a snapshot use this file system. They must run in exclusive
// locking mode (sqlite_db.h), so a WAL index never asks for shared memory;
// reaching a shared-memory method in memory mode stops the process. They
// should keep temporary storage in memory (PRAGMA temp_store=MEMORY): a
// temporary file opened here starts empty and refuses writes.
//
// Threads: the file system is registered once per process and never
// unregistered; each open file belongs to the connection that opened it,
// which SQLite serialises.

#include <cstdint>

namespace zuza {

class SQLiteVFS {
 public:
  static constexpr char kName[] = "quorvik-vfs";
  // The file-control opcode that ends memory mode.
  static constexpr int kLeaveMemoryMode = 0x125667f8;
  // The largest single read while an image is loaded.
  static constexpr int64_t kChunkSize = 2 * 1024 * 1024;

  // Registers the file system over the current default one (not as the
  // default). 256 when the registration succeeded, else its code.
  static int32_t Init();
};

}  // namespace zuza
