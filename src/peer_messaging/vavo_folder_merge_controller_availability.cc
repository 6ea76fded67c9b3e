// The exchange of piece availability at the end of a folder merge:
// "get_have_pieces" and "have_pieces". Each side's availability summary is
// built for the peer's protocol generation; a summary the other side
// already holds (same hash) is not sent again.

#include "codec/benc_dict.h"
#include "entries/availability_info.h"
#include "entries/vavo_file_entry_tree.h"
#include "peer_messaging/vavo_folder_merge_controller.h"

namespace zuza {

bool VavoFolderMergeController::CheckTreeUnchanged(const char* what) {
  if (tree_->GetTreeHash() == start_hash_) return true;
  SetError(VAVO_ERROR::SE_MC_HASH_CHANGED_DURING_MERGE, "Cancel request. Hash was changed during merge");
  Log("tree hash changed while merging, cancelling %s request", what);
  return false;
}

bool VavoFolderMergeController::OnGetHavePieces(const BencodedDict& message, BencodedDict& reply,
                                                const Call&) {
  if (!CheckTreeUnchanged("get_have_pieces")) return false;
  const ByteVector prev_hash = message.GetBytes("prev_hash");
  AvailabilityInfo& availability = tree_->GetAvailabilityInfo(peer_version_);
  const ByteVector& hash = availability.GetHash();
  Log("processing get_have_pieces message, my hash: %O, prev hash: %O", &hash, &prev_hash);

  reply.SetTextCStr("m", "have_pieces");
  VavoFileEntryTree::WriteHashToDict(reply, "hash", hash, availability_hash_size_);
  if (hash != prev_hash && !availability.GetBits().empty()) reply.SetBytes("bitlist", availability.GetBits());
  VavoFileEntryTree::WriteHashToDict(reply, "prev_hash", previous_availability_hash_,
                                     availability_hash_size_);
  return true;
}

bool VavoFolderMergeController::OnHavePieces(const BencodedDict& message, BencodedDict& reply, const Call&) {
  if (!CheckTreeUnchanged("have_pieces")) return false;
  have_pieces_received_ = true;
  Log("processing have_pieces message");
  ByteVector bitlist = message.GetBytes("bitlist");
  if (!bitlist.empty()) remote_bitlist_ = std::move(bitlist);

  const BencEntity* prev_entity = message.Find("prev_hash");
  if (!master_ || !prev_entity) return true;
  const ByteVector prev_hash = prev_entity->GetBytes();
  AvailabilityInfo& availability = tree_->GetAvailabilityInfo(peer_version_);
  const ByteVector& hash = availability.GetHash();
  if (hash == prev_hash) return true;
  Log("send have_pieces to remote, my hash:%O remote prev hash: %O", &hash, &prev_hash);
  reply.SetTextCStr("m", "have_pieces");
  VavoFileEntryTree::WriteHashToDict(reply, "hash", hash, availability_hash_size_);
  if (!availability.GetBits().empty()) reply.SetBytes("bitlist", availability.GetBits());
  return true;
}

}  // namespace zuza
