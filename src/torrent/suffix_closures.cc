#include "torrent/suffix_closures.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "files/vavo_handle.h"
#include "torrent/file_storage.h"
#include "torrent/torrent_file.h"

namespace zuza {

void QueueSuffixFlush(TorrentFile& torrent, std::function<void()> done) {
  // Written on the disk thread, read by the completion after it.
  auto failure = std::make_shared<uint32_t>(0);
  TorrentFile* owner = &torrent;
  auto work = [owner, failure] {
    FileStorage& storage = *owner->storage;
    uint32_t open_error = 0;
    std::shared_ptr<VavoHandle> handle = storage.GetHandle(FileStorageFileType::kSuffix, OpenMode::kRead, &open_error);
    owner->Log("flushing suffix file buffers..");
    int32_t code = 0;
    if (handle && handle->IsOpen() && handle->Flush(&code)) {
      storage.CloseAll();
      owner->Log("suffix file buffers were flushed");
      return;
    }
    if (handle && handle->IsOpen()) {
      if (code == 0) code = handle->lastError.load();
    } else {
      code = static_cast<int32_t>(open_error);
    }
    *failure = code != 0 ? static_cast<uint32_t>(code) : EIO;
    owner->Log("unable to flush buffers on suffix file - %u", *failure);
  };
  auto completion = [owner, failure, done = std::move(done)] {
    if (*failure != 0) {
      owner->flush_failed = true;
      owner->flush_error = *failure;
    }
    if (done) done();
  };
  torrent.QueueAnonJob(std::move(work), std::move(completion), true);
}

void QueueSuffixClose(TorrentFile& torrent, std::function<void()> done) {
  TorrentFile* owner = &torrent;
  auto work = [owner] {
    FileStorage& storage = *owner->storage;
    uint32_t open_error = 0;
    std::shared_ptr<VavoHandle> handle = storage.GetSuffix(OpenMode::kReadWrite, &open_error);
    if (handle && handle->IsOpen() && handle->HasPendingUpload()) return;
    storage.CloseAll();
  };
  torrent.QueueAnonJob(std::move(work), std::move(done), true);
}

}  // namespace zuza
