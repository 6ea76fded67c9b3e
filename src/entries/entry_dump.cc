// The entry in log lines: printable objects for "%O" and the readable dump.

#include <string>
#include <string_view>

#include "base/log.h"
#include "codec/benc_emitters.h"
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

  // Several log lines of every entry print its path: one allocation each.
  static std::string Quoted(std::string_view path) {
    std::string text;
    text.reserve(path.size() + 2);
    text += '"';
    text += path;
    text += '"';
    return text;
  }

  std::string ToString() const override {
    switch (form_) {
      case Form::kAll:
        return entry_->DumpDict();
      case Form::kPath:
        return Quoted(entry_->GetPath());
      case Form::kFullPath:
        return Quoted(entry_->GetDiskPath());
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
  // Two lines of every received file carry this text: it is written straight,
  // in the key order a dictionary of these members would keep (byte order),
  // so it reads as that dictionary's JSON without the dictionary's allocations.
  std::string out;
  out.reserve(1024);
  JsonObjectWriter json(out);
  if (extra_ && !extra_->acl.empty()) {
    BencodedList acls;
    for (const auto& [kind, acl] : extra_->acl) acl->ToDict(acls.AddDict());
    json.Value("acl", acls);
  }
  json.Int("ctime", ctime);
  json.Bool("dl_failed", HasFlag(kDlFailed));
  if (HasEtag()) json.String("etag", GetEtag());
  json.Bool("ever_had_remote_copy", HasFlag(kEverHadRemoteCopy));
  json.Bool("exists_on_disk", HasFlag(kExistsOnDisk));
  json.String("file_hash", file_hash.ToBytes().ToString());
  json.String("file_id", file_id.ToString());
  json.Int("flags", flags);
  json.Bool("force_update", HasFlag(kForceUpdate));
  json.Int("fs_error_type", fs_error_type);
  json.Bool("has_remote_copy", HasFlag(kHasRemoteCopy));
  json.Int("have_pieces", have_pieces);
  json.Bool("ignored", HasFlag(kIgnored));
  json.String("info_hash", info_hash.ToBytes().ToString());
  json.Bool("invalidated", HasFlag(kInvalidated));
  json.String("link_content", GetLinkContent());
  json.Int("mtime", mtime);
  json.String("name_on_disk", GetDiskName());
  json.Int("otime", otime);
  json.String("owner", owner.Format());
  json.Int("owner_write_times", owner_write_times);
  json.String("path", GetDiskPath());
  json.Bool("pending_disk_operation", HasFlag(kPendingDiskOperation));
  json.Int("perm", perm);
  json.String("ph_ext", GetPhExt());
  json.Bool("placeholder", HasFlag(kPlaceholder));
  json.String("pvi", GetPVInfo().ToString());
  json.Int("rctime", GetRCTime());
  json.Int("rmtime", GetRMTime());
  json.Bool("select_children_for_dl", HasFlag(kSelectChildrenForDl));
  json.Bool("selected_for_dl", HasFlag(kSelectedForDl));
  json.Int("size", size);
  json.Int("state", static_cast<int64_t>(state));
  json.Int("time", time);
  json.Int("total_pieces", total_pieces);
  json.Int("type", static_cast<int64_t>(type));
  json.Bool("waiting_full_index_from_remote", HasFlag(kWaitingFullIndexFromRemote));
  json.Close();
  return out;
}

}  // namespace zuza
