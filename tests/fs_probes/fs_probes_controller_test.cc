#include "fs_probes/fs_probes_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytevector.h"
#include "base/cloud_path.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "files/cloud_storage_providers.h"
#include "files/vavo_file_info.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/run_program.h"
#include "support/scoped_log_mask.h"
#include "support/syscall_filter.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// What Save writes.
std::string Saved(const FSProbesController& probes) {
  VavoSerializer out;
  probes.Save(&out);
  ByteVector bytes;
  EXPECT_EQ(out.CopyTo(&bytes), 0);
  return std::string(bytes.begin(), bytes.end());
}

// A controller initialised from a saved state given as bencoding.
void InitFrom(FSProbesController* probes, const std::string& path, const std::string& state) {
  BencEntity parsed;
  ASSERT_TRUE(ParseBencodedWhole(reinterpret_cast<const uint8_t*>(state.data()), state.size(), &parsed));
  probes->Init(nullptr, path, '/', *parsed.AsDict(), "folder");
}

// A saved state with the asynchronous I/O probe taken, for tests about the
// other probes.
constexpr char kAsyncIoTaken[] = "d9:fs_probesd8:async_ioi1eee";

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class FSProbesControllerTest : public ::testing::Test {
 protected:
  // Whether the temporary directory's file system keeps user attributes.
  bool KeepsUserXattrs() const {
    const std::string file = dir_.WriteFile("xattr-check", "");
    const bool kept = setxattr(file.c_str(), "user.check", "x", 1, 0) == 0;
    unlink(file.c_str());
    return kept;
  }

  int CountLines(const std::string& text) const {
    int count = 0;
    for (const std::string& line : log_.Lines()) count += line.find(text) != std::string::npos;
    return count;
  }

  TempDir dir_;
  CaptureLog log_;
  ScopedLogMask mask_{2};
};

TEST_F(FSProbesControllerTest, LocalFolderPassesEveryProbeAndSavesInTableOrder) {
  if (!KeepsUserXattrs()) GTEST_SKIP() << "no user extended attributes in " << dir_.path();
  FSProbesController probes;
  InitFrom(&probes, dir_.path(), "de");
  probes.TakeProbes();

  EXPECT_TRUE(probes.IsStarted());
  EXPECT_EQ(probes.openCreateNewApi.Get(), std::optional<bool>(true));
  EXPECT_EQ(probes.alternateDataStreams.Get(), std::optional<bool>(true));
  EXPECT_EQ(probes.asyncIoSupported.Get(), std::optional<bool>(true));
  // Times are exact here: nothing is recorded and the probe runs again later.
  EXPECT_FALSE(probes.mtimeResolution.IsTaken());
  EXPECT_FALSE(probes.finalPathByHandleApi.IsTaken());
  EXPECT_EQ(Saved(probes), "9:fs_probesd19:open_create_new_apii1e22:alternate_data_streamsi1e8:async_ioi1ee");
  EXPECT_TRUE(log_.Contains("FC[folder]: will take fs probes in path \"" + dir_.path() + "\""));
  EXPECT_TRUE(log_.Contains("FC[folder]: o_excl fs probe passed"));
  EXPECT_TRUE(log_.Contains("FC[folder]: stream probe taken, alternate streams (xattrs) supported"));
  EXPECT_TRUE(log_.Contains("FC[folder]: async_io probe taken successfully"));
  EXPECT_EQ(CountLines("mtime probe step"), 0);
  EXPECT_FALSE(Exists(dir_.Path(".fsprobe")));
}

TEST_F(FSProbesControllerTest, MissingPathLogsOnlyTheSkipLine) {
  const std::string missing = dir_.Path("gone");
  FSProbesController probes;
  InitFrom(&probes, missing, "de");
  probes.TakeProbes();

  EXPECT_TRUE(probes.IsStarted());
  EXPECT_EQ(log_.Lines(),
            std::vector<std::string>{"FC[folder]: skip fs probes, path \"" + missing + "\" does not exist"});
  EXPECT_EQ(Saved(probes), "9:fs_probesde");
}

TEST_F(FSProbesControllerTest, FilePathProbesItsParent) {
  const std::string file = dir_.WriteFile("data.bin", "x");
  FSProbesController probes;
  InitFrom(&probes, file, kAsyncIoTaken);
  probes.TakeProbes();

  EXPECT_EQ(probes.GetPath(), dir_.path());
  EXPECT_TRUE(log_.Contains("FC[folder]: will take fs probes in path \"" + dir_.path() + "\""));
  EXPECT_EQ(probes.openCreateNewApi.Get(), std::optional<bool>(true));
  EXPECT_FALSE(Exists(dir_.Path(".fsprobe")));
}

TEST_F(FSProbesControllerTest, StaleProbeFileIsDeletedBeforeExclusiveCreation) {
  dir_.WriteFile(".fsprobe", "left by a crash");
  FSProbesController probes;
  InitFrom(&probes, dir_.path(), kAsyncIoTaken);
  probes.TakeProbes();

  EXPECT_TRUE(log_.Contains(
      "FC[folder]: found supposedly unexisting file while trying to take o_excl fs probe on path: \"" +
      dir_.Path(".fsprobe") + "\""));
  EXPECT_EQ(probes.openCreateNewApi.Get(), std::optional<bool>(true));
  EXPECT_FALSE(log_.Contains("o_excl fs probe failed"));
  EXPECT_FALSE(Exists(dir_.Path(".fsprobe")));
}

TEST_F(FSProbesControllerTest, LoadedResultsAreKeptAndNotProbedAgain) {
  FSProbesController probes;
  // Byte order, not the order Save writes.
  InitFrom(&probes, dir_.path(),
           "d9:fs_probesd22:alternate_data_streamsi0e8:async_ioi5e28:get_final_path_by_handle_apii0e"
           "16:mtime_resolutioni3e19:open_create_new_apii0eee");
  probes.TakeProbes();

  EXPECT_EQ(probes.mtimeResolution.Get(), std::optional<int32_t>(3));
  EXPECT_EQ(probes.openCreateNewApi.Get(), std::optional<bool>(false));
  EXPECT_EQ(probes.alternateDataStreams.Get(), std::optional<bool>(false));
  EXPECT_EQ(probes.asyncIoSupported.Get(), std::optional<bool>(true));
  EXPECT_EQ(probes.finalPathByHandleApi.Get(), std::optional<bool>(false));
  EXPECT_EQ(CountLines("o_excl"), 0);
  EXPECT_EQ(CountLines("stream probe"), 0);
  EXPECT_EQ(CountLines("mtime"), 0);
  EXPECT_EQ(CountLines("async_io"), 0);
  EXPECT_EQ(
      Saved(probes),
      "9:fs_probesd28:get_final_path_by_handle_apii0e19:open_create_new_apii0e22:alternate_data_streamsi0e"
      "8:async_ioi1e16:mtime_resolutioni3ee");
}

TEST_F(FSProbesControllerTest, SavesOnlyTakenResults) {
  struct Case {
    const char* state;
    const char* saved;
  };
  const Case cases[] = {
      {"de", "9:fs_probesde"},
      {"d9:fs_probesdee", "9:fs_probesde"},
      {"d9:fs_probesd19:open_create_new_apii1eee", "9:fs_probesd19:open_create_new_apii1ee"},
      {"d9:fs_probesd16:mtime_resolutioni0eee", "9:fs_probesd16:mtime_resolutioni0ee"},
      // A value that is not an integer reads as false, but was present.
      {"d9:fs_probesd8:async_io3:yesee", "9:fs_probesd8:async_ioi0ee"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    FSProbesController probes;
    InitFrom(&probes, dir_.path(), c.state);
    EXPECT_EQ(Saved(probes), c.saved);
  }
}

// A file system that refuses one operation, each probe's failure in turn.
TEST_F(FSProbesControllerTest, RefusedOperationsGiveTheProbesFailures) {
  if (!KeepsUserXattrs()) GTEST_SKIP() << "no user extended attributes in " << dir_.path();
  struct Case {
    long call;
    int error;
    const char* line;
    const char* saved;
  };
  const Case cases[] = {
      // Every open answers "exists": creation cannot be exclusive, and the
      // probes that need a scratch file get none.
      {SYS_openat, EEXIST, "FC[folder]: o_excl fs probe failed",
       "9:fs_probesd19:open_create_new_apii0e8:async_ioi1ee"},
      {SYS_lsetxattr, EOPNOTSUPP,
       "FC[folder]: unable to flush stream buffer while taking stream probe, error - 95",
       "9:fs_probesd19:open_create_new_apii1e22:alternate_data_streamsi0e8:async_ioi1ee"},
      {SYS_utimensat, EPERM, "FC[folder]: Failed to check modification time resolution  - 1",
       "9:fs_probesd19:open_create_new_apii1e22:alternate_data_streamsi1e8:async_ioi1e16:mtime_"
       "resolutioni0ee"},
  };
  struct Context {
    const Case* c;
    std::string path;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Context context{&c, dir_.path()};
    const int status = RunInChild(
        dir_.path().c_str(),
        [](void* arg) {
          const Context& context = *static_cast<const Context*>(arg);
          FSProbesController probes;
          InitFrom(&probes, context.path, kAsyncIoTaken);
          CaptureLog log;
          ScopedLogMask mask(2);
          if (!FailSystemCall(context.c->call, context.c->error)) return kCannotDropPrivileges;
          probes.TakeProbes();
          if (!log.Contains(context.c->line)) return 1;
          return Saved(probes) == context.c->saved ? 0 : 2;
        },
        &context);
    if (status == kCannotDropPrivileges) GTEST_SKIP() << "system calls cannot be filtered here";
    EXPECT_EQ(status, 0);
  }
}

// Only an S3 folder on a custom endpoint gets a result in the cloud: the
// resolution of a 2-second grid. The rows stand in for the backends, whose
// folders are seen as the temporary directory.
TEST_F(FSProbesControllerTest, CloudFolderOnACustomS3EndpointGetsResolutionOne) {
  struct Case {
    const char* path;
    std::optional<std::string> endpoint;  // what the provider's row answers
    bool row_has_endpoint_lookup;
    const char* saved;
  } cases[] = {
      {"cloud://s3/account/bucket", "minio.example.test:9000", true, "9:fs_probesd16:mtime_resolutioni1ee"},
      {"cloud://s3/account/bucket/dir", "127.0.0.1:9000", true, "9:fs_probesd16:mtime_resolutioni1ee"},
      {"cloud://s3/account/bucket", std::nullopt, true, "9:fs_probesde"},
      {"cloud://s3/account/bucket", std::nullopt, false, "9:fs_probesde"},
      // Custom endpoints of other services change nothing.
      {"cloud://gs/account/bucket/dir", "gs.example.test", true, "9:fs_probesde"},
      {"cloud://azure/account/container", "blob.example.test", true, "9:fs_probesde"},
  };
  const std::string root = dir_.path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string provider = ParseCloudPath(c.path).provider;
    CloudStorageProvider row;
    row.getFileInfo = [root](const std::string&, uint32_t flags) { return GetVavoFileInfo(root, flags); };
    std::vector<std::string> asked;
    if (c.row_has_endpoint_lookup) {
      row.customEndpoint = [&](const std::string& path) {
        asked.push_back(path);
        return c.endpoint;
      };
    }
    SetCloudStorageProvider(provider, row);
    CaptureLog log;
    FSProbesController probes;
    InitFrom(&probes, c.path, "de");
    probes.TakeProbes();
    SetCloudStorageProvider(provider, {});
    EXPECT_TRUE(probes.IsStarted());
    EXPECT_EQ(Saved(probes), c.saved);
    const bool custom_s3 = provider == "s3" && c.endpoint;
    EXPECT_EQ(log.Contains("FC[folder]: set mtime resolution to 2 for non-default s3 endpoint " +
                           c.endpoint.value_or("")),
              custom_s3);
    if (provider == "s3" && c.row_has_endpoint_lookup) {
      EXPECT_EQ(asked, std::vector<std::string>{c.path});
    }
    // Nothing is written in the local directory for a cloud folder.
    EXPECT_FALSE(Exists(dir_.Path(".fsprobe")));
  }
}

// The files controller reads the results while a worker takes the probes.
TEST_F(FSProbesControllerTest, ResultsReadWhileProbesRun) {
  FSProbesController probes;
  InitFrom(&probes, dir_.path(), kAsyncIoTaken);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    probes.TakeProbes();
    done.store(true);
  });
  while (!done.load()) {
    (void)probes.openCreateNewApi.Get();
    (void)probes.alternateDataStreams.Get();
    (void)probes.mtimeResolution.Get();
  }
  worker.join();
  EXPECT_EQ(probes.openCreateNewApi.Get(), std::optional<bool>(true));
}

// A FAT file system keeps modification times on a 2-second grid.
TEST_F(FSProbesControllerTest, TwoSecondGridRecordsResolutionOne) {
  const char* mkfs = nullptr;
  for (const char* candidate : {"/usr/sbin/mkfs.vfat", "/sbin/mkfs.vfat", "/usr/sbin/mkfs.fat"}) {
    if (access(candidate, X_OK) == 0) mkfs = candidate;
  }
  if (mkfs == nullptr) GTEST_SKIP() << "no mkfs.vfat";
  const std::string image = dir_.Path("fat.img");
  ASSERT_EQ(truncate(dir_.WriteFile("fat.img", "").c_str(), 4 << 20), 0);
  ASSERT_EQ(RunProgram(mkfs, {image}, dir_.path()).status, 0);
  const std::string mount_point = dir_.MakeDirs("fat");
  if (RunProgram("/usr/bin/mount", {"-t", "vfat", "-o", "loop", image, mount_point}, dir_.path()).status !=
      0) {
    GTEST_SKIP() << "cannot mount a vfat image here";
  }
  FSProbesController probes;
  InitFrom(&probes, mount_point, "de");
  probes.TakeProbes();
  EXPECT_EQ(RunProgram("/usr/bin/umount", {mount_point}, dir_.path()).status, 0);

  EXPECT_EQ(CountLines("mtime probe step"), 1);
  EXPECT_EQ(probes.mtimeResolution.Get(), std::optional<int32_t>(1));
}

}  // namespace

}  // namespace zuza
