// The frame reader as the first exchange of a peer connection uses it: one
// bounded frame, then the bytes behind it handed on untouched.

#include "net/frame_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace zuza {
namespace frame_reader_test {

using namespace std::string_literals;

ArenaSpan Chunk(const std::string& bytes) {
  ArenaSpan span = ArenaSpan::NewHeap(bytes.size());
  std::memcpy(span.data(), bytes.data(), bytes.size());
  return span;
}

std::string Text(const ByteVector& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(FrameReaderTest, BytesBehindTheFirstFrameAreHandedOnInOrder) {
  FrameReader reader;
  ByteVector body;
  reader.Append(Chunk("\0\0"s));
  EXPECT_EQ(reader.Next(65536, body), FrameReader::Result::kNeedMore);
  reader.Append(Chunk("\0\x03"s + "ab"));
  EXPECT_EQ(reader.Next(65536, body), FrameReader::Result::kNeedMore);
  EXPECT_EQ(reader.pending_length(), 3u);
  reader.Append(Chunk("cTUN1"));
  reader.Append(Chunk(""));
  reader.Append(Chunk("TUN2"));
  ASSERT_EQ(reader.Next(65536, body), FrameReader::Result::kFrame);
  EXPECT_EQ(Text(body), "abc");
  EXPECT_EQ(reader.buffered(), 8u);
  EXPECT_EQ(reader.chunk_count(), 2u) << "an empty read is not queued";

  std::string rest;
  for (const ArenaSpan& span : reader.TakeBuffered())
    rest.append(reinterpret_cast<const char*>(span.data()), span.size());
  EXPECT_EQ(rest, "TUN1TUN2");
  EXPECT_EQ(reader.buffered(), 0u);
  EXPECT_EQ(reader.chunk_count(), 0u);
}

TEST(FrameReaderTest, EmptyFramesAndRefusedLengths) {
  FrameReader reader;
  ByteVector body(reinterpret_cast<const uint8_t*>("old"), 3);
  reader.Append(Chunk("\0\0\0\0"s + "\0\x01\0\0"s + "\0\x01\0\x01"s + "\0\0\0\x01x"s));
  EXPECT_EQ(reader.Next(65536, body), FrameReader::Result::kEmptyFrame);
  EXPECT_EQ(Text(body), "old") << "an empty frame leaves the body alone";
  body.clear();
  ASSERT_EQ(reader.Next(65536, body), FrameReader::Result::kNeedMore)
      << "65,536 is allowed and waits for its body";
  EXPECT_EQ(reader.pending_length(), 65536u);

  FrameReader refusing;
  refusing.Append(Chunk("\0\x01\0\x01"s + "\0\0\0\x01x"s));
  EXPECT_EQ(refusing.Next(65536, body), FrameReader::Result::kTooLong);
  EXPECT_EQ(refusing.pending_length(), 65537u);
  // The stream cannot be followed past a refused length.
  EXPECT_EQ(refusing.Next(65536, body), FrameReader::Result::kTooLong);
  EXPECT_EQ(refusing.Next(uint64_t{1} << 32, body), FrameReader::Result::kTooLong);
}

}  // namespace frame_reader_test
}  // namespace zuza
