#include "database/counting_vfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>

#include "database/sqlite_vfs.h"

namespace zuza {

namespace {

// The base's files keep their own record; only their method table is
// swapped for a copy whose xRead and changing methods count first. The base has one table per
// kind of locking (a database file, its journals).
struct MethodsCopy {
  const sqlite3_io_methods* base = nullptr;
  sqlite3_io_methods counting{};
};
sqlite3_vfs* g_base = nullptr;
std::array<MethodsCopy, 4> g_methods;
int64_t g_reads = 0;
int64_t g_bytes = 0;
int64_t g_largest = 0;
int64_t g_changes = 0;
int64_t g_kill_before = 0;

const sqlite3_io_methods& BaseMethods(const sqlite3_file* file) {
  for (const MethodsCopy& copy : g_methods)
    if (&copy.counting == file->pMethods) return *copy.base;
  ADD_FAILURE() << "a file of unknown methods";
  abort();
}

int CountingRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  ++g_reads;
  g_bytes += amount;
  g_largest = std::max<int64_t>(g_largest, amount);
  return BaseMethods(file).xRead(file, buffer, amount, offset);
}

void CountChange() {
  if (++g_changes == g_kill_before) raise(SIGKILL);
}

int CountingWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  CountChange();
  return BaseMethods(file).xWrite(file, data, amount, offset);
}

int CountingTruncate(sqlite3_file* file, sqlite3_int64 size) {
  CountChange();
  return BaseMethods(file).xTruncate(file, size);
}

int CountingSync(sqlite3_file* file, int flags) {
  CountChange();
  return BaseMethods(file).xSync(file, flags);
}

int CountingDelete(sqlite3_vfs*, const char* name, int sync_directory) {
  CountChange();
  return g_base->xDelete(g_base, name, sync_directory);
}

int CountingOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  const int result = g_base->xOpen(g_base, name, file, flags, out_flags);
  if (file->pMethods == nullptr) return result;
  for (MethodsCopy& copy : g_methods) {
    if (copy.base == nullptr) {
      copy.base = file->pMethods;
      copy.counting = *file->pMethods;
      copy.counting.xRead = CountingRead;
      copy.counting.xWrite = CountingWrite;
      copy.counting.xTruncate = CountingTruncate;
      copy.counting.xSync = CountingSync;
    }
    if (copy.base == file->pMethods) {
      file->pMethods = &copy.counting;
      return result;
    }
  }
  ADD_FAILURE() << "too many kinds of files";
  return result;
}

}  // namespace

CountingVfs::CountingVfs() : previous_(sqlite3_vfs_find(nullptr)), vfs_(*previous_) {
  g_base = previous_;
  g_methods = {};
  Reset();
  vfs_.zName = "counting";
  vfs_.xOpen = CountingOpen;
  vfs_.xDelete = CountingDelete;
  sqlite3_vfs_register(&vfs_, 1);
  SQLiteVFS::Init();
}

CountingVfs::~CountingVfs() {
  sqlite3_vfs_unregister(&vfs_);
  sqlite3_vfs_register(previous_, 1);
  SQLiteVFS::Init();
}

int64_t CountingVfs::reads() {
  return g_reads;
}
int64_t CountingVfs::bytes() {
  return g_bytes;
}
int64_t CountingVfs::largest() {
  return g_largest;
}

int64_t CountingVfs::changes() {
  return g_changes;
}

void CountingVfs::KillBeforeChange(int64_t change) {
  g_kill_before = change;
}

void CountingVfs::Reset() {
  g_reads = 0;
  g_bytes = 0;
  g_largest = 0;
  g_changes = 0;
  g_kill_before = 0;
}

}  // namespace zuza
