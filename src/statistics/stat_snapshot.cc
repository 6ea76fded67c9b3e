// Stat::BuildSnapshot: the summary of the folders, peers, transfers and
// usage counters that the periodic reports and a few others carry. It counts
// and never names: no path, id or address leaves it, only how many there are
// (the well-known folders become one letter each).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "core/core_sequence.h"
#include "core/usage_counters.h"
#include "lang/localization.h"
#include "platform/clock_cache.h"
#include "statistics/session_stat_controller.h"
#include "statistics/stat.h"

namespace zuza {

namespace {

// A peer or a transfer counts as lately busy within this many seconds.
constexpr int64_t kRecentDataSeconds = 86400;

// The letters of the well-known folders, by the platform's index.
constexpr std::array<char, 7> kWellKnownLetters = {'H', 'D', 'V', 'M', 'L', 'P', 'S'};

// Secret types and own-user access types as the folder views give them.
constexpr int32_t kSecretReadWrite = 1;
constexpr int32_t kSecretReadOnly = 2;
constexpr int32_t kSecretEncryption = 4;
constexpr int32_t kAccessNotValid = 1;
constexpr int32_t kAccessReadOnly = 2;
constexpr int32_t kAccessReadWrite = 3;
constexpr int32_t kAccessOwner = 4;

// Jobs of the management agent's transfer kind are the ones "trf" counts;
// a share-files sender has its own column.
constexpr int32_t kShareFilesSenderJob = 4;
constexpr int32_t kExpiredJobState = 11;
constexpr int32_t kCannotGoOnStatus = 10;

struct FolderKinds {
  uint32_t secret_read_only = 0;
  uint32_t secret_read_write = 0;
  uint32_t secret_encrypted = 0;
  uint32_t access_read_only = 0;
  uint32_t access_read_write = 0;
  uint32_t access_owner = 0;
  uint32_t access_not_valid = 0;
};

struct JobCounts {
  int64_t total = 0;
  int64_t active = 0;
};

void SetIfNotZero(BencodedDict* dict, const char* key, uint32_t count) {
  if (count != 0) dict->SetInt(key, static_cast<int32_t>(count));
}

void SetIfNotZero64(BencodedDict* dict, const char* key, int64_t count) {
  if (count != 0) dict->SetInt64(key, count);
}

void WriteJobCounts(BencodedDict* dict, const JobCounts& counts) {
  SetIfNotZero64(dict, "T", counts.total);
  SetIfNotZero64(dict, "A", counts.active);
}

}  // namespace

void Stat::BuildSnapshot(BencodedDict& dict) {
  // The host's folders and transfers are the core's.
  ZUZA_DCHECK_CORE_LOCKED();
  // This platform names no well-known folders: "kd" stays empty.
  BuildSnapshot(host_, GetSnapshotCounters(), CachedWallNow(), {}, dict);
}

void Stat::BuildSnapshot(const SessionStatHost* host, const SnapshotCounters& counters, int64_t now,
                         const std::vector<std::string>& well_known_folders, BencodedDict& dict) {
  dict.SetInt64("data", counters.total_upload + counters.total_download);

  std::map<std::string, char> well_known;
  for (size_t i = 0; i < kWellKnownLetters.size() && i < well_known_folders.size(); ++i) {
    if (!well_known_folders[i].empty()) well_known.emplace(well_known_folders[i], kWellKnownLetters[i]);
  }

  bool peers_busy = false;
  uint32_t files = 0;
  uint32_t folders = 0;
  uint32_t selective_folders = 0;
  uint32_t single_file_steps = 0;
  FolderKinds kinds;
  std::vector<std::array<uint8_t, 20>> peer_ids;
  std::vector<ByteVector> user_ids;
  std::string letters;
  int64_t transfers = 0;
  JobCounts sending;
  JobCounts receiving;

  const std::vector<StatFolder> listed = host ? host->GetSnapshotFolders() : std::vector<StatFolder>();
  for (const StatFolder& folder : listed) {
    if (folder.service_folder || folder.kind != StatFolder::Kind::kFolder) continue;
    ++folders;
    files += folder.file_count;
    // Not the folders of one file: the folders after which the running
    // count is exactly one.
    if (files == 1) ++single_file_steps;
    if (folder.selective) ++selective_folders;
    if (folder.secret_type == kSecretReadOnly) ++kinds.secret_read_only;
    if (folder.secret_type == kSecretReadWrite) ++kinds.secret_read_write;
    if (folder.secret_type == kSecretEncryption) ++kinds.secret_encrypted;
    if (folder.own_access == kAccessReadOnly) ++kinds.access_read_only;
    if (folder.own_access == kAccessReadWrite) ++kinds.access_read_write;
    if (folder.own_access == kAccessOwner) ++kinds.access_owner;
    if (folder.own_access == kAccessNotValid) ++kinds.access_not_valid;
    for (const StatFolder::Peer& peer : folder.peers) peers_busy = peers_busy || peer.downloading || peer.uploading;
    for (const StatFolder::PeerRecord& peer : folder.peer_records) {
      peers_busy = peers_busy || (peer.last_data_time != 0 && now - peer.last_data_time < kRecentDataSeconds);
      if (std::find(peer_ids.begin(), peer_ids.end(), peer.peer_id) == peer_ids.end())
        peer_ids.push_back(peer.peer_id);
      if (std::find(user_ids.begin(), user_ids.end(), peer.user_id) == user_ids.end())
        user_ids.push_back(peer.user_id);
    }
    if (const auto letter = well_known.find(folder.path); letter != well_known.end()) letters += letter->second;
  }

  for (const StatFolder& transfer : listed) {
    if (transfer.service_folder) continue;
    ++transfers;
    if (transfer.kind != StatFolder::Kind::kTransferJob) continue;
    JobCounts& counts = transfer.job_type == kShareFilesSenderJob ? sending : receiving;
    ++counts.total;
    if (transfer.job_state != kExpiredJobState && transfer.job_status != kCannotGoOnStatus) ++counts.active;
  }

  dict.SetBool("deu", peers_busy);
  dict.SetBool("odeu", now - counters.last_data_time < kRecentDataSeconds);
  dict.SetInt("fil", static_cast<int32_t>(files));
  dict.SetInt("fol", static_cast<int32_t>(folders));
  dict.SetInt("fols", static_cast<int32_t>(selective_folders));
  dict.SetInt64("l", static_cast<int64_t>(counters.links_created));
  dict.SetInt64("la", static_cast<int64_t>(counters.links_added));
  dict.SetInt("peers", static_cast<int32_t>(peer_ids.size()));
  dict.SetInt("users", static_cast<int32_t>(user_ids.size()));
  dict.SetInt64("ssfs", static_cast<int64_t>(counters.ssfs));
  dict.SetInt64("ssfd", static_cast<int64_t>(counters.ssfd));
  dict.SetInt64("ssfc", static_cast<int64_t>(counters.ssfc));
  dict.SetInt("sff", static_cast<int32_t>(single_file_steps));
  dict.SetText("lang", GetLanguageCode());
  dict.SetString("kd", letters.data(), static_cast<ptrdiff_t>(letters.size()));
  if (BencodedDict* folder_kinds = dict.AddDict("foli")) {
    if (BencodedDict* secret = folder_kinds->AddDict("s")) {
      SetIfNotZero(secret, "R", kinds.secret_read_only);
      SetIfNotZero(secret, "W", kinds.secret_read_write);
      SetIfNotZero(secret, "E", kinds.secret_encrypted);
    }
    if (BencodedDict* access = folder_kinds->AddDict("a")) {
      SetIfNotZero(access, "R", kinds.access_read_only);
      SetIfNotZero(access, "W", kinds.access_read_write);
      SetIfNotZero(access, "O", kinds.access_owner);
      SetIfNotZero(access, "N", kinds.access_not_valid);
    }
  }
  dict.SetInt64("trfc", transfers);
  if (BencodedDict* jobs = dict.AddDict("trf")) {
    if (BencodedDict* sent = jobs->AddDict("s")) WriteJobCounts(sent, sending);
    if (BencodedDict* received = jobs->AddDict("r")) WriteJobCounts(received, receiving);
  }
  if (const std::optional<uint32_t> devices = host ? host->GetMyDevicesCount() : std::nullopt)
    dict.SetInt("md", static_cast<int32_t>(*devices));
}

Stat::SnapshotCounters Stat::GetSnapshotCounters() const {
  const UsageCounters& usage = GetUsageCounters();
  SnapshotCounters counters;
  counters.total_download = usage.GetTotalDownloadBytes();
  counters.total_upload = usage.GetTotalUploadBytes();
  counters.last_data_time = usage.GetLastDataTransferTime();
  counters.links_created = usage.Get(UsageCounters::Counter::kLinksCreated);
  counters.links_added = usage.Get(UsageCounters::Counter::kLinksAdded);
  counters.ssfs = usage.Get(UsageCounters::Counter::kSelectedForDownload);
  counters.ssfd = usage.Get(UsageCounters::Counter::kSelectiveFilesDownloaded);
  counters.ssfc = usage.Get(UsageCounters::Counter::kDownloadsCancelled);
  return counters;
}

}  // namespace zuza
