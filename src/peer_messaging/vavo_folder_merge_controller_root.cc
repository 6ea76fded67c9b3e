// The root exchange of a folder merge: "get_root" and "root", the check of
// the two devices' clocks, and the shortcut taken when the peer announces a
// past state of this device's tree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "entries/vavo_node_base.h"
#include "identity/folder_acl.h"
#include "peer_messaging/vavo_folder_merge_controller.h"
#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

// The localised text of an excessive clock difference.
constexpr int kTimeDifferenceText = 114;

// A 64-bit integer value of the message; absent reads as 0. nullopt when
// the key holds something else.
std::optional<int64_t> ReadInt64(const BencodedDict& message, const char* key) {
  const BencEntity* value = message.Find(key);
  if (!value) return 0;
  if (value->type() != kBencInt && value->type() != kBencInt64) return std::nullopt;
  return value->GetInt64();
}

// A byte string of the message; nullopt when absent or of another type.
std::optional<ByteVector> ReadBytes(const BencodedDict& message, const char* key) {
  const BencEntity* value = message.Find(key);
  if (!value || !value->IsString()) return std::nullopt;
  return value->GetBytes();
}

int32_t SaturateToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

const uint8_t* HashForLog(const ByteVector& hash) {
  return hash.size() >= 20 ? hash.data() : nullptr;
}

}  // namespace

void VavoFolderMergeController::GenerateInitialRequest(BencodedDict& reply) {
  LOG_ASSERT(master_);
  WriteGetRoot(reply);
  Log("generating intial request with root %O", &tree_->GetTreeHash());
}

void VavoFolderMergeController::WriteGetRoot(BencodedDict& reply) {
  reply.SetTextCStr("m", "get_root");
  VavoFileEntryTree::WriteHashToDict(reply, "hash", tree_->GetTreeHash(), node_hash_size_);
  if (acl_) WriteAclHash(reply);
  reply.SetInt64("time", GetWallClockSeconds());
  reply.SetInt64("force_full_merge", force_full_merge_ ? 1 : 0);
}

void VavoFolderMergeController::WriteAclHash(BencodedDict& reply) const {
  // As it is: a list whose hash was never computed sends an empty string.
  const ByteVector& hash = acl_->GetHash();
  reply.SetString("acl_hash", hash.data(), static_cast<ptrdiff_t>(hash.size()));
}

const ByteVector& VavoFolderMergeController::RecordRootState() {
  const ByteVector& hash = tree_->GetTreeHash();
  tree_->RecordTreeState();
  return hash;
}

void VavoFolderMergeController::ComputeTimeDifference(int64_t later, int64_t earlier) {
  if (time_difference_) return;
  int64_t difference = 0;
  if (__builtin_sub_overflow(later, earlier, &difference)) {
    difference = later < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  time_difference_ = SaturateToInt32(difference);
}

bool VavoFolderMergeController::CheckTimeDifference() {
  const int32_t max = main_settings_->vavo_max_time_diff.load();
  if (max <= 0 || !time_difference_) return true;
  const int64_t difference = *time_difference_;
  if (std::llabs(difference) <= max) return true;
  SetError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF,
           FormatString(LocalizedTextTable::Get(kTimeDifferenceText), max));
  Log("timediff with remote peer %d is more than allowed %d, aborting", *time_difference_, max);
  return false;
}

const TreeState* VavoFolderMergeController::FindRemoteState() const {
  // The history holds the newest state first; the oldest match is wanted.
  const auto& history = tree_->GetTreeHistory();
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (it->hash == remote_hash_) return &*it;
  }
  return nullptr;
}

bool VavoFolderMergeController::TryHistoryShortcut(const TreeState& state, BencodedDict& reply) {
  std::vector<std::string> paths;
  for (VavoNodeBase<VavoFileEntry>::_d_iterator it(tree_->GetRoot()); !it.AtEnd(); ++it) {
    const VavoFileEntry* entry = it.Get()->GetData();
    if (!entry) continue;
    const auto known = state.owner_times.find(entry->owner.bytes());
    if (known != state.owner_times.end() && static_cast<uint64_t>(entry->otime) <= known->second) continue;
    paths.push_back("/" + it.Get()->GetPath('/'));
  }
  if (paths.empty()) {
    Log("remote hash found in hash history, but no files found, proceeding as usual");
    tree_->ClearTreeHistory();
    return false;
  }
  Log("remote hash found in hash history, sending %d new file(s) to remote", static_cast<int>(paths.size()));
  // Plain paths: each names its entry alone.
  for (std::string& path : paths) walk_.QueueFilePattern(std::move(path));
  walk_.SendFiles(&reply);
  return true;
}

bool VavoFolderMergeController::OnGetRoot(const BencodedDict& message, BencodedDict& reply, const Call&) {
  std::optional<ByteVector> hash = ReadBytes(message, "hash");
  const std::optional<int64_t> time = ReadInt64(message, "time");
  const std::optional<int64_t> force = ReadInt64(message, "force_full_merge");
  if (!hash || !time || !force) return BadMessage("get_root");
  const bool full_merge = *force != 0;
  remote_hash_ = std::move(*hash);
  const ByteVector remote_acl_hash = message.GetBytes("acl_hash");

  const ByteVector& root_hash = RecordRootState();
  Log("processing get_root message, my hash: %O, remote hash %O, full_merge: %d", &root_hash, &remote_hash_,
      full_merge ? 1 : 0);
  ComputeTimeDifference(GetWallClockSeconds(), *time);

  if (!full_merge && !VavoFileEntryTree::HashEquals(remote_hash_, root_hash) &&
      (!acl_ || remote_acl_hash == acl_->GetHash())) {
    const TreeState* state = FindRemoteState();
    if (state && TryHistoryShortcut(*state, reply)) return true;
  }

  reply.SetTextCStr("m", "root");
  reply.SetInt64("force_full_merge", force_full_merge_ ? 1 : 0);
  reply.SetInt64("time", GetWallClockSeconds());
  reply.SetInt64("your_time", *time);
  VavoFileEntryTree::WriteHashToDict(reply, "hash", tree_->GetTreeHash(), node_hash_size_);
  if (acl_) WriteAclHash(reply);
  // The answer goes out even when the clocks are too far apart: the master
  // learns of the difference too.
  return CheckTimeDifference();
}

bool VavoFolderMergeController::OnRoot(const BencodedDict& message, BencodedDict& reply, const Call&) {
  std::optional<ByteVector> hash = ReadBytes(message, "hash");
  const std::optional<int64_t> time = ReadInt64(message, "time");
  const std::optional<int64_t> your_time = ReadInt64(message, "your_time");
  const std::optional<int64_t> force = ReadInt64(message, "force_full_merge");
  if (!hash || !time || !your_time || !force) return BadMessage("root");

  if (!time_difference_) {
    ComputeTimeDifference(*your_time, *time);
    if (!CheckTimeDifference()) return false;
  }

  const bool remote_full_merge = *force != 0;
  remote_hash_ = std::move(*hash);
  const ByteVector& root_hash = RecordRootState();
  Log("processing root message, my hash: %O, remote hash %O, timediff: %d, full_merge: %d", &root_hash,
      &remote_hash_, time_difference_.value_or(0), remote_full_merge ? 1 : 0);

  if (acl_) {
    const ByteVector remote_acl_hash = message.GetBytes("acl_hash");
    if (remote_acl_hash != acl_->GetHash()) {
      if (acl_merge_finished_) {
        Log("ACL is still different after sync, aborting");
        return false;
      }
      reply.SetTextCStr("m", "get_acl_nodes");
      Log("remote ACL %H, local %H, requesting ACL nodes", HashForLog(remote_acl_hash),
          HashForLog(acl_->GetHash()));
      return true;
    }
  }

  if (VavoFileEntryTree::HashEquals(remote_hash_, root_hash)) {
    trees_equal_ = true;
    if (availability_stale_) {
      reply.SetTextCStr("m", "get_have_pieces");
      VavoFileEntryTree::WriteHashToDict(reply, "prev_hash", previous_availability_hash_,
                                         availability_hash_size_);
      Log("sending get_have_pieces, prevhash: %O", &previous_availability_hash_);
    }
    return true;
  }

  if (!remote_full_merge) {
    const TreeState* state = FindRemoteState();
    if (state && TryHistoryShortcut(*state, reply)) return true;
  }
  availability_stale_ = false;
  Log("requesting nodes for root");
  walk_.StartAtRoot();
  walk_.WriteGetNodes(&reply);
  return true;
}

}  // namespace zuza
