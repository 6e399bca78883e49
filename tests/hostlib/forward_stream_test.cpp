/*
 * Runs hostlib::ForwardStream over a scripted in-memory source and checks what its callbacks
 * answer, which bytes it keeps and what it counts. A test hands the source's Pull() callback to a
 * stream, then calls the function pointers of its HostStream through Read, Seek and Tell. The
 * source counts its calls and delivered bytes itself, so a test can tell bytes answered from the
 * kept ones from bytes pulled anew. The callback holds the source's address, so the source must
 * stay in place for as long as the stream may pull.
 */
#include "hostlib/forward_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A forward-only source over fixed bytes: at most `chunk` bytes a call, as a pipe may deliver
// them, and a failure (-1) once `failAt` bytes have been delivered.
struct Source {
  std::vector<uint8_t> bytes;
  uint32_t chunk = 0xFFFFFFFFu;
  // With the default the failure is out of reach, and the source ends by delivering 0 bytes
  // instead.
  std::size_t failAt = SIZE_MAX;
  std::size_t next = 0;
  uint32_t calls = 0;

  hostlib::ForwardStream::Source Pull() {
    return [this](void* destination, uint32_t count) -> int64_t {
      ++calls;
      // Tested before the length is worked out, so that failAt - next below cannot wrap around.
      if (next >= failAt) return -1;
      // The smallest limit wins: with failAt 6, next 4 and count 4 this call delivers 2 bytes and
      // the following one fails. Once the bytes run out n is 0, which tells the stream that the
      // input has ended.
      std::size_t n = std::min<std::size_t>({count, chunk, bytes.size() - next, failAt - next});
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(next), n,
                  static_cast<uint8_t*>(destination));
      next += n;
      return static_cast<int64_t>(n);
    };
  }
};

// Each byte holds its own offset modulo 256, so a wrong position shows in the values read.
std::vector<uint8_t> Counting(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

// What one read through the module's entry point delivered.
struct ReadResult {
  int32_t answer;
  uint32_t got;
  std::vector<uint8_t> bytes;
};

ReadResult Read(hostlib::ForwardStream& forward, uint32_t count) {
  HostStream* stream = forward.Stream();
  // The filler differs from the small values most tests expect, so a byte counted but not written
  // shows up.
  std::vector<uint8_t> destination(count, 0xEE);
  uint32_t got = 0xFFFFFFFFu;
  const int32_t answer = stream->read(stream, destination.data(), count, &got);
  // Cut to what was delivered, but not lengthened if the count is too large; got itself is
  // returned unclamped for the test to check.
  destination.resize(got <= count ? got : count);
  return {answer, got, destination};
}

// The position comes first here so that the origin can default to 0; the callback takes them the
// other way round.
int32_t Seek(hostlib::ForwardStream& forward, uint32_t position, uint32_t origin = 0) {
  return forward.Stream()->seek(forward.Stream(), origin, position);
}

uint32_t Tell(hostlib::ForwardStream& forward) {
  uint32_t position = 0xDEADBEEF;
  EXPECT_EQ(forward.Stream()->tell(forward.Stream(), &position), 0);
  return position;
}

// Takes ints so that a loop variable can stand in the braces, where narrowing it to uint8_t would
// not compile.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

// The module's own pattern on a 9 x 3 image: at open, the type byte, back to 0, the header a
// byte at a time; at set-up, back to 0, to the width, width and height again; then the rows.
TEST(ForwardStream, AnswersTheModulesSeeksInsideTheHeader) {
  Source source{.bytes = {0x00, 0x00, 0x09, 0x03, 0xFF, 0x80, 0x7F, 0x00, 0xAA, 0x55}, .chunk = 1};
  hostlib::ForwardStream forward(source.Pull());
  EXPECT_EQ(Read(forward, 1).bytes, Bytes({0x00}));
  EXPECT_EQ(Seek(forward, 0), 0);
  for (int expected : {0x00, 0x00, 0x09, 0x03})
    EXPECT_EQ(Read(forward, 1).bytes, Bytes({expected}));
  EXPECT_EQ(Seek(forward, 0), 0);
  EXPECT_EQ(Seek(forward, 2), 0);
  EXPECT_EQ(Tell(forward), 2u);
  EXPECT_EQ(Read(forward, 1).bytes, Bytes({0x09}));
  EXPECT_EQ(Read(forward, 1).bytes, Bytes({0x03}));
  // Six single-byte reads were answered, but the last two came from the kept bytes 2 and 3.
  EXPECT_EQ(source.next, 4u) << "bytes the stream kept are not pulled again";
  // A row of 9 pixels takes 2 bytes, so at one byte a call each read needs two pulls.
  for (const auto& row : {Bytes({0xFF, 0x80}), Bytes({0x7F, 0x00}), Bytes({0xAA, 0x55})}) {
    const ReadResult result = Read(forward, 2);
    EXPECT_EQ(result.answer, 0);
    EXPECT_EQ(result.got, 2u);
    EXPECT_EQ(result.bytes, row);
  }
  EXPECT_EQ(forward.ShortReads(), 0u);
  EXPECT_EQ(forward.Position(), 10u);
  EXPECT_EQ(forward.Pulled(), 10u);
  EXPECT_EQ(forward.Kept().size(), wbmp::kMaxHeaderBytes);
  // Ten bytes were there and ten were pulled, yet the end is not known until a pull delivers
  // nothing.
  EXPECT_FALSE(forward.AtEnd());
}

TEST(ForwardStream, FillsEachReadFromASourceThatDeliversLittleAtATime) {
  Source source{.bytes = Counting(100), .chunk = 3};
  hostlib::ForwardStream forward(source.Pull());
  const ReadResult result = Read(forward, 64);
  EXPECT_EQ(result.answer, 0);
  EXPECT_EQ(result.got, 64u);
  EXPECT_EQ(result.bytes, std::vector<uint8_t>(Counting(64)));
  EXPECT_EQ(source.calls, 22u);  // 21 calls of 3 bytes, one of 1
}

TEST(ForwardStream, SeeksItCannotAnswerFail) {
  Source source{.bytes = Counting(40)};
  hostlib::ForwardStream forward(source.Pull());
  EXPECT_EQ(Read(forward, 4).got, 4u);
  EXPECT_EQ(Seek(forward, 5), -1) << "ahead of what was pulled";
  EXPECT_EQ(Seek(forward, 4, 1), -1) << "an origin other than the start";
  EXPECT_EQ(Seek(forward, 4), 0) << "staying put";
  EXPECT_EQ(Seek(forward, 0), 0);
  EXPECT_EQ(Seek(forward, 4), 0) << "forward to the end of what was pulled, all of it kept";
  EXPECT_EQ(Tell(forward), 4u);

  EXPECT_EQ(Read(forward, 8).got, 8u);  // 12 pulled, only the first 10 kept
  EXPECT_EQ(Seek(forward, 0), -1) << "back when bytes after the kept ones are gone";
  // Position 11 lies between the 10 kept bytes and the 12 pulled, so its byte can no longer be
  // given.
  EXPECT_EQ(Seek(forward, 11), -1);
  EXPECT_EQ(Seek(forward, 12), 0);
  EXPECT_EQ(Tell(forward), 12u) << "a failed seek leaves the position";
  // The refused seeks pulled nothing from the source: its next byte is still 12.
  EXPECT_EQ(Read(forward, 2).bytes, Bytes({12, 13}));
  EXPECT_EQ(forward.Kept().size(), 10u);
  EXPECT_EQ(std::vector<uint8_t>(forward.Kept().begin(), forward.Kept().end()), Counting(10));
}

TEST(ForwardStream, ShortReadAtTheEnd) {
  Source source{.bytes = Counting(5)};
  hostlib::ForwardStream forward(source.Pull());
  // The first pull delivers 5 bytes and the second none, which ends the read 3 bytes short.
  ReadResult result = Read(forward, 8);
  EXPECT_EQ(result.answer, 0) << "the end of the input is no failure";
  EXPECT_EQ(result.got, 5u);
  EXPECT_EQ(forward.ShortReads(), 1u);
  EXPECT_TRUE(forward.AtEnd());
  const uint32_t calls = source.calls;
  result = Read(forward, 1);
  EXPECT_EQ(result.got, 0u);
  EXPECT_EQ(source.calls, calls) << "the source is not asked again after its end";
  // A read that gets nothing at all counts as short too.
  EXPECT_EQ(forward.ShortReads(), 2u);
  forward.ClearShortReads();
  EXPECT_EQ(forward.ShortReads(), 0u);
  EXPECT_FALSE(forward.SourceFailed());
  // The kept bytes still answer a seek back and the reads after it.
  EXPECT_EQ(Seek(forward, 1), 0);
  EXPECT_EQ(Read(forward, 8).bytes, Bytes({1, 2, 3, 4}));
}

TEST(ForwardStream, AFailingSourceFailsTheRead) {
  Source source{.bytes = Counting(20), .failAt = 6};
  hostlib::ForwardStream forward(source.Pull());
  EXPECT_EQ(Read(forward, 4).answer, 0);
  // Bytes 4 and 5 arrive before the failure, so the read answers -1 and still reports the 2 bytes
  // it got.
  const ReadResult result = Read(forward, 4);
  EXPECT_EQ(result.answer, -1);
  EXPECT_EQ(result.got, 2u);
  EXPECT_EQ(result.bytes, Bytes({4, 5}));
  EXPECT_TRUE(forward.SourceFailed());
  EXPECT_TRUE(forward.AtEnd());
  EXPECT_EQ(forward.ShortReads(), 1u);
}

TEST(ForwardStream, TakeIsNeitherCountedNorTraced) {
  Source source{.bytes = Counting(6)};
  hostlib::ForwardStream forward(source.Pull());
  // A file of its own in the working folder rather than tmpfile(), which Wine's C runtime makes
  // only where its TMP folder is set up.
  const char* const traceName = "forward_stream_take_trace.txt";
  // Opened for update, to be read back below, and in binary so that line ends stay a single
  // character on Windows.
  std::FILE* out = std::fopen(traceName, "w+b");
  ASSERT_NE(out, nullptr);
  hostlib::TraceWriter trace(out);
  forward.TraceTo(&trace);
  EXPECT_EQ(Read(forward, 2).got, 2u);
  uint8_t rest[8] = {};
  // Asks for 8 bytes where 4 are left; the same request through the read callback would count as a
  // short read.
  EXPECT_EQ(forward.Take(rest, sizeof rest), 4u);
  EXPECT_EQ(rest[0], 2);
  EXPECT_EQ(rest[3], 5);
  EXPECT_EQ(forward.ShortReads(), 0u);
  EXPECT_EQ(Seek(forward, 7), -1);
  // Going back over the bytes Take delivered works because they were kept like those of a read.
  EXPECT_EQ(Seek(forward, 1), 0);
  EXPECT_EQ(Tell(forward), 1u);
  // Needed between writing and reading one FILE; it also flushes the trace lines still buffered.
  std::rewind(out);
  std::string text;
  // An int, so that EOF stays distinct from a byte of 0xFF.
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);
  std::remove(traceName);
  EXPECT_EQ(text,
            "read count=2 -> 0 got=2\n"
            "seek origin=0 position=7 -> -1\n"
            "seek origin=0 position=1 -> 0\n"
            "tell -> 0 position=1\n");
}

TEST(ForwardStream, PeekHeaderPullsTheRestOfTheHeaderWithoutMoving) {
  Source source{.bytes = {0x00, 0x00, 0x84, 0x80, 0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56},
                .chunk = 2};
  hostlib::ForwardStream forward(source.Pull());
  EXPECT_EQ(Read(forward, 3).got, 3u);  // a module that stopped inside the width
  // Three bytes were pulled already, so seven more fill the ten that are kept.
  const std::span<const uint8_t> header = forward.PeekHeader();
  EXPECT_EQ(std::vector<uint8_t>(header.begin(), header.end()),
            Bytes({0x00, 0x00, 0x84, 0x80, 0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x12}));
  EXPECT_EQ(forward.Position(), 3u);
  EXPECT_EQ(forward.Pulled(), 10u);
  EXPECT_EQ(Read(forward, 4).bytes, Bytes({0x80, 0x00, 0x01, 0xAB}));
  // Crosses from kept to fresh bytes: offsets 7 to 9 come from the peeked header, 10 and 11 from
  // the source.
  EXPECT_EQ(Read(forward, 5).bytes, Bytes({0xCD, 0xEF, 0x12, 0x34, 0x56}));
  EXPECT_EQ(forward.ShortReads(), 0u);
}

TEST(ForwardStream, PeekHeaderOfAShortInput) {
  Source source{.bytes = {0x00, 0x00, 0x81}};
  hostlib::ForwardStream forward(source.Pull());
  EXPECT_EQ(forward.PeekHeader().size(), 3u);
  EXPECT_TRUE(forward.AtEnd());
  EXPECT_EQ(Read(forward, 4).bytes, Bytes({0x00, 0x00, 0x81}));
  // The one short read is the read of 4 bytes that got 3; the peek, which met the same end, added
  // none.
  EXPECT_EQ(forward.ShortReads(), 1u);

  Source empty;
  hostlib::ForwardStream nothing(empty.Pull());
  EXPECT_TRUE(nothing.PeekHeader().empty());
  EXPECT_EQ(Read(nothing, 1).got, 0u);
}

}  // namespace
