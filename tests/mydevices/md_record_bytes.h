#pragma once
// What a my-devices record writes, as the bytes of its file.

#include <gtest/gtest.h>

#include <string>

#include "codec/benc_dict.h"
#include "mydevices/md_serializable.h"
#include "support/benc_values.h"
#include "support/text_bytes.h"

namespace zuza {

// The record written into the dictionary bencoded in into (an empty one by
// default), bencoded.
inline std::string WrittenRecord(const MdSerializable& record, const std::string& into = "de") {
  BencodedDict dict = DecodeDict(into);
  EXPECT_EQ(record.Save(&dict), 0);
  return AsText(dict.Encode());
}

}  // namespace zuza
