#pragma once
// Torrent files of a real folder whose data jobs run on the folder's real
// disk threads and complete on the core message thread. Direct I/O is asked
// for through the global unbuffered_io setting, put back by the fixture.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/run_context.h"
#include "files/disk_buffer.h"
#include "files/file_handle.h"
#include "settings/settings_values.h"
#include "support/scoped_log_mask.h"
#include "torrent/base_torrent_fixture.h"
#include "torrent/file_storage.h"
#include "torrent/torrent_file_fixture.h"

namespace zuza {

class TorrentIoJobTest : public BaseTorrentTest {
 protected:
  void TearDown() override {
    g_main_settings.unbuffered_io.store(saved_unbuffered_);
    BaseTorrentTest::TearDown();
  }

  // Storage handles opened from now on use direct I/O; false (with the test
  // to be skipped) when the folder's file system does not take it.
  bool UseDirectIo() {
    const std::string probe = root_ + "/.direct-probe";
    FileHandle handle(probe);
    if (!handle.Open(OpenMode::kReadWrite, OpenOptions{.direct = true})) return false;
    handle.Close();
    std::remove(probe.c_str());
    g_main_settings.unbuffered_io.store(1);
    return true;
  }

  // A torrent file of a size-byte file entry in pieces of piece_length.
  std::unique_ptr<TestTorrentFile> MakeFileTorrent(const std::string& name, int64_t size,
                                                   uint64_t piece_length) {
    std::unique_ptr<TestTorrentFile> torrent;
    OnCore([&] {
      const std::vector<uint8_t> hash(20, 0xAB);
      const uint64_t pieces = (static_cast<uint64_t>(size) + piece_length - 1) / piece_length;
      VavoFileEntry* entry = AddTreeFile(name, hash, static_cast<uint32_t>(pieces), size);
      torrent =
          std::make_unique<TestTorrentFile>(folder_->settings(), RunContext(SettingsView(g_main_settings)));
      torrent->InitDownload(entry, folder_, nullptr, nullptr);
      torrent->storage->SetLayout(pieces, piece_length);
    });
    return torrent;
  }

  // Queues the job, forced, and waits for its completion to set done.
  void RunToCompletion(TorrentFile* torrent, TorrentJobPtr job, const std::atomic<bool>& done) {
    OnCore([&] { torrent->QueueDiskJob(std::move(job), true); });
    ASSERT_TRUE(WaitOnCore([&] { return done.load(); }));
  }

  // Removes the torrent and waits for its jobs, the close job among them, to
  // let go of it; then destroys it on the core thread, as the torrent
  // controller would.
  void Drop(std::unique_ptr<TestTorrentFile>& torrent) {
    OnCore([&] { torrent->Remove("test done"); });
    EXPECT_TRUE(
        WaitOnCore([&] { return torrent->GetRefCount() == 0 && !torrent->storage->IsAnyHandleOpen(); }));
    OnCore([&] { torrent.reset(); });
    SyncWithMessageThread();
  }

  static std::shared_ptr<DiskBuffer> Filled(uint64_t size, char fill) {
    std::shared_ptr<DiskBuffer> buffer = DiskBuffer::Allocate(size);
    for (uint64_t i = 0; i < size; ++i) buffer->data()[i] = static_cast<uint8_t>(fill);
    return buffer;
  }

  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static void WriteContents(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
  }

  static bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
  }

  ScopedLogMask mask_{0xFFFFFFFF};
  const uint8_t saved_unbuffered_ = g_main_settings.unbuffered_io.load();
};

}  // namespace zuza
