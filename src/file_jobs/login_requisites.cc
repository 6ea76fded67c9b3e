#include "file_jobs/login_requisites.h"

#include <cstddef>

#include "codec/benc_dict.h"
#include "entries/vavo_file_entry.h"

namespace zuza {

void LoginRequisites::Read(const BencodedDict& dict) {
  i = dict.GetBytes("i");
  sig = dict.GetBytes("sig");
}

void LoginRequisites::Write(BencodedDict& dict) const {
  dict.SetString("i", i.data(), static_cast<ptrdiff_t>(i.size()));
  dict.SetString("sig", sig.data(), static_cast<ptrdiff_t>(sig.size()));
}

LoginRequisites LoginRequisites::FromEntry(const VavoFileEntry& entry) {
  LoginRequisites requisites;
  requisites.i = entry.info_hash.ToBytes();
  requisites.sig = ByteVector(entry.GetSig().begin(), entry.GetSig().end());
  return requisites;
}

bool operator==(const LoginRequisites& a, const LoginRequisites& b) {
  if (!(a.i == b.i)) return false;
  return a.sig.empty() || b.sig.empty() || a.sig == b.sig;
}

bool LoginRequisites::Matches(const VavoFileEntry& entry) const { return *this == FromEntry(entry); }

}  // namespace zuza
