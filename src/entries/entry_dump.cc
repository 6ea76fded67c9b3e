// The entry in log lines: printable objects for "%O" and the readable dump.

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "entries/entry_extra.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"

namespace zuza {

namespace {

class EntryPrinter final : public StringSerializable {
 public:
  enum class Form { kAll, kPath, kFullPath };

  EntryPrinter(const VavoFileEntry* entry, Form form) : entry_(entry), form_(form) {}

  std::string ToString() const override {
    switch (form_) {
      case Form::kAll:
        return entry_->DumpDict();
      case Form::kPath:
        return "\"" + entry_->GetPath() + "\"";
      case Form::kFullPath:
        return "\"" + entry_->GetDiskPath() + "\"";
    }
    return {};
  }

 private:
  const VavoFileEntry* entry_;
  Form form_;
};

}  // namespace

std::unique_ptr<StringSerializable> VavoFileEntry::GetAllFmt() const {
  return std::make_unique<EntryPrinter>(this, EntryPrinter::Form::kAll);
}

std::unique_ptr<StringSerializable> VavoFileEntry::GetPathFmt() const {
  return std::make_unique<EntryPrinter>(this, EntryPrinter::Form::kPath);
}

std::unique_ptr<StringSerializable> VavoFileEntry::GetFullPathFmt() const {
  return std::make_unique<EntryPrinter>(this, EntryPrinter::Form::kFullPath);
}

std::string VavoFileEntry::DumpDict() const {
  if (GetLogMask() == 0) return {};
  BencodedDict dict;
  dict.SetStringObj("path", GetDiskPath());
  dict.SetStringObj("name_on_disk", GetDiskName());
  dict.SetStringObj("link_content", GetLinkContent());
  dict.SetStringObj("info_hash", info_hash.ToBytes().ToString());
  dict.SetStringObj("file_hash", file_hash.ToBytes().ToString());
  dict.SetStringObj("ph_ext", GetPhExt());
  dict.SetStringObj("owner", owner.Format());
  dict.SetStringObj("pvi", GetPVInfo().ToString());
  dict.SetStringObj("file_id", file_id.ToString());
  dict.SetInt64("size", size);
  dict.SetInt64("time", time);
  dict.SetInt64("mtime", mtime);
  dict.SetInt64("rmtime", GetRMTime());
  dict.SetInt64("ctime", ctime);
  dict.SetInt64("rctime", GetRCTime());
  dict.SetInt64("otime", otime);
  dict.SetInt64("owner_write_times", owner_write_times);
  dict.SetInt64("total_pieces", total_pieces);
  dict.SetInt64("have_pieces", have_pieces);
  dict.SetInt64("perm", perm);
  dict.SetInt64("state", static_cast<int64_t>(state));
  dict.SetInt64("type", static_cast<int64_t>(type));
  dict.SetInt64("flags", flags);
  static constexpr std::pair<const char*, uint32_t> kFlagKeys[] = {
      {"dl_failed", kDlFailed},
      {"invalidated", kInvalidated},
      {"selected_for_dl", kSelectedForDl},
      {"select_children_for_dl", kSelectChildrenForDl},
      {"ignored", kIgnored},
      {"has_remote_copy", kHasRemoteCopy},
      {"ever_had_remote_copy", kEverHadRemoteCopy},
      {"pending_disk_operation", kPendingDiskOperation},
      {"placeholder", kPlaceholder},
      {"waiting_full_index_from_remote", kWaitingFullIndexFromRemote},
      {"exists_on_disk", kExistsOnDisk},
      {"force_update", kForceUpdate},
  };
  for (const auto& [key, bit] : kFlagKeys) dict.SetBool(key, HasFlag(bit));
  dict.SetInt("fs_error_type", fs_error_type);
  if (extra_ && !extra_->acl.empty()) {
    BencodedList* acls = dict.AddList("acl");
    for (const auto& [kind, acl] : extra_->acl) acl->ToDict(acls->AddDict());
  }
  if (HasEtag()) dict.SetStringObj("etag", GetEtag());
  return dict.ToJson();
}

}  // namespace zuza
