#include "fs/storage/delete_db_job.h"

#include "fs/util/file_ops.h"

bool DeleteDBJob::Run() {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) DeleteFile((path_ + suffix).c_str());
  return true;
}
