#include "codec/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace zuza {

ZlibResult ZlibCompress(std::string_view data) {
  ZlibResult result;
  if (data.size() > UINT_MAX) {
    result.status = Z_BUF_ERROR;
    return result;
  }
  uLongf produced = compressBound(static_cast<uLong>(data.size()));
  result.bytes.resize(produced);
  result.status = compress2(reinterpret_cast<Bytef*>(result.bytes.data()), &produced,
                            reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                            Z_DEFAULT_COMPRESSION);
  if (result.ok()) {
    result.bytes.resize(produced);
  } else {
    result.bytes.clear();
  }
  return result;
}

ZlibResult ZlibInflate(std::string_view stream, size_t grow_step, size_t max_size) {
  ZlibResult result;
  max_size = std::min<size_t>(max_size, UINT_MAX);
  if (grow_step == 0 || stream.size() > UINT_MAX) {
    result.status = Z_BUF_ERROR;
    return result;
  }
  z_stream z;
  std::memset(&z, 0, sizeof z);
  result.status = inflateInit(&z);
  if (result.status != Z_OK) return result;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::string& out = result.bytes;
  out.resize(std::min(grow_step, max_size));
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out.data()) + z.total_out;
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    const int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      result.status = Z_OK;
      break;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      // A stream that asks for a preset dictionary is one this side cannot
      // read, which is what uncompress reports for it as well.
      result.status = status == Z_NEED_DICT ? Z_DATA_ERROR : status;
      break;
    }
    if (z.avail_out != 0) {
      // Room was left, so the input ran out before the stream ended.
      result.status = Z_DATA_ERROR;
      break;
    }
    if (out.size() >= max_size) {
      result.status = Z_BUF_ERROR;
      break;
    }
    out.resize(out.size() + std::min(grow_step, max_size - out.size()));
  }
  const size_t produced = z.total_out;
  inflateEnd(&z);
  if (result.ok()) {
    out.resize(produced);
  } else {
    out.clear();
  }
  return result;
}

}  // namespace zuza
