#pragma once
// The record files of the my-devices folder: each record
// (mydevices/md_serializable.h) lives in a file of its own inside the
// folder, as one bencoded dictionary. Files are written in place, the old
// file deleted and created anew (no temporary name: the transfer engine
// sends the folder's files as they are), and every write is reported to the
// folder scanner, forced, so the folder sends the change on. An update
// that would write the bytes the file already holds writes nothing.
//
// The file names of invites and access requests are secrets: their log
// lines show "[secret]" in place of the name.
//
// Every line goes to the my-devices log category. Threads: the core message
// thread, under the core lock; reads and writes are synchronous.

#include <cstdint>
#include <string>
#include <string_view>

namespace zuza {

class BencodedDict;
class MdSerializable;
class VavoFolderScanner;

// The results of UpdateBencodedFile besides 0 and a record's own non-zero
// Save result.
inline constexpr int kMdRecordNotEncoded = 3;
inline constexpr int kMdRecordNotWritten = 4;

// The largest record file read: the files come from the owner's other
// devices, and one larger (no record is) loads as one that cannot be read,
// never as an allocation of its size.
inline constexpr uint64_t kMdRecordFileCap = uint64_t{16} << 20;

// The path as log lines show it: the file name of a record under
// "invites" or "requests" becomes "[secret]".
std::string MdLoggedPath(std::string_view path);

// True when the file was read and holds exactly one bencoded dictionary and
// nothing after it; the dictionary then replaces *dict. Otherwise *dict is
// unchanged; only a file that cannot be read (or is larger than
// kMdRecordFileCap) or is empty is logged.
bool LoadBencodeFile(const std::string& path, BencodedDict* dict);

// Writes the dictionary's encoding in place and reports the path to the
// scanner (null: none to tell), also when the write failed. False, logged
// with the system error, when the file could not be written.
bool SaveBencodeFile(const std::string& path, const BencodedDict& dict, VavoFolderScanner* scanner);

// Writes the record into its file, starting from the dictionary the file
// holds, so keys the record does not write survive. A file that is missing,
// empty or does not parse whole counts as empty. When the new encoding
// equals the file's bytes nothing is written or reported. 0 on success; the
// record's non-zero Save result (the file untouched); kMdRecordNotEncoded;
// kMdRecordNotWritten when the write failed (logged), so the caller keeps
// the record dirty.
int UpdateBencodedFile(const MdSerializable& record, const std::string& path, VavoFolderScanner* scanner);

}  // namespace zuza
