// Sound behaviour where a bad file or a host outside the calling order would otherwise lead to a
// misread, a write past the row buffer, stale memory shown to the host, or a leak.
#include <array>
#include <cstring>

#include "module/proc_record.h"
#include "module_fixture.h"
#include "wbmp/header.h"

namespace zntest {
namespace {

const std::string kReadFails = "read count=1 -> -1 got=0";

struct CutCase {
  const char* name;
  Bytes stream;
};

class CutHeader : public ::testing::TestWithParam<CutCase> {};

// Each byte there is, read one at a time after the type byte and the seek back, then one read
// that finds nothing.
TEST_P(CutHeader, IsRefusedAtOpenAndFileInfoStaysUntouched) {
  const Bytes& stream = GetParam().stream;
  Document doc(stream);
  std::array<uint8_t, 24> info;
  info.fill(0xAA);
  EXPECT_EQ(doc.Open(reinterpret_cast<ZnFileInfo*>(info.data())), ZN_STATUS_BAD_FORMAT);
  std::vector<std::string> expected;
  if (!stream.empty()) expected = OpenLines(static_cast<int>(stream.size()));
  expected.push_back(kReadNothing);
  EXPECT_EQ(doc.Lines(), expected);
  std::array<uint8_t, 24> untouched;
  untouched.fill(0xAA);
  EXPECT_EQ(info, untouched);
}

INSTANTIATE_TEST_SUITE_P(Streams, CutHeader,
                         ::testing::Values(CutCase{"Empty", {}}, CutCase{"TypeOnly", {0x00}},
                                           CutCase{"NoWidth", {0x00, 0x00}},
                                           CutCase{"WidthCut", {0x00, 0x00, 0x81}},
                                           CutCase{"NoHeight", {0x00, 0x00, 0x81, 0x00}},
                                           CutCase{"HeightCut", {0x00, 0x00, 0x01, 0xFF, 0xFF}}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CutHeaderRead, FailingHostReadIsRefusedToo) {
  Document doc({0x00, 0x00, 0x01, 0x01});
  // The open's fourth read, the width's: after the type byte, and the type and fixed bytes again.
  doc.Memory().AddFault(
      {.op = support::StreamOp::Read, .atCall = doc.NextCall(support::StreamOp::Read, 4)});
  EXPECT_EQ(doc.Open(), ZN_STATUS_BAD_FORMAT);
  std::vector<std::string> expected = OpenLines(2);
  expected.push_back(kReadFails);
  EXPECT_EQ(doc.Lines(), expected);
}

// Section set-up of a record whose open accepted the header, over a stream that now fails.
TEST(SetUpRefusal, HeaderReadFailingInSetUpRefusesBeforeAnyCall) {
  const hostlib::Module& probe = ProbeModule();
  const uint32_t live = probe.MemoryProbe().liveBlocks();
  Document doc(PatternedWbmp(16, 2), probe);
  ASSERT_EQ(doc.Open(), ZN_STATUS_OK);
  doc.Log().Clear();
  // The set-up's second read, the height's, and every read after it.
  doc.Memory().AddFault({.op = support::StreamOp::Read,
                         .atCall = doc.NextCall(support::StreamOp::Read, 2),
                         .fromThenOn = true});

  EXPECT_EQ(doc.Section(), ZN_STATUS_BAD_FORMAT);

  std::vector<std::string> expected = HeaderDecodeLines(1);
  expected.push_back(kReadFails);
  EXPECT_EQ(doc.Lines(), expected);
  EXPECT_EQ(doc.Record()->data.rowBuffer, nullptr);
  EXPECT_EQ(probe.MemoryProbe().liveBlocks(), live + 1);
}

struct DimensionCase {
  const char* name;
  Bytes stream;
  int headerReads;  // reads of section set-up before it refuses
};

class SectionRefusal : public ::testing::TestWithParam<DimensionCase> {};

TEST_P(SectionRefusal, RefusesRowsItWouldMisread) {
  const hostlib::Module& probe = ProbeModule();
  const uint32_t live = probe.MemoryProbe().liveBlocks();
  Document doc(GetParam().stream, probe);
  // An over-long integer is refused at open, and set-up, asked all the same, reads nothing.
  const bool opened = doc.Open() == ZN_STATUS_OK;
  doc.Log().Clear();

  EXPECT_EQ(doc.Section(), ZN_STATUS_BAD_FORMAT);

  std::vector<std::string> expected = {kSeekToStart};
  if (opened) expected = HeaderDecodeLines(0);
  expected.insert(expected.end(), static_cast<std::size_t>(GetParam().headerReads), kReadByte);
  EXPECT_EQ(doc.Lines(), expected);
  EXPECT_EQ(probe.MemoryProbe().liveBlocks(), live + 1);
  EXPECT_EQ(doc.Record()->data.rowBuffer, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Dimensions, SectionRefusal,
    ::testing::Values(DimensionCase{"ZeroWidth", {0x00, 0x00, 0x00, 0x01, 0xFF}, 2},
                      DimensionCase{"ZeroHeight", {0x00, 0x00, 0x01, 0x00, 0xFF}, 2},
                      DimensionCase{"Width65536", {0x00, 0x00, 0x84, 0x80, 0x00, 0x01}, 4},
                      DimensionCase{"Height65536", {0x00, 0x00, 0x01, 0x84, 0x80, 0x00}, 4},
                      DimensionCase{"LargestWidth", {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}, 5},
                      DimensionCase{
                          "FiveByteWidth", {0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x01, 0x01}, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// On the probe module, whose blocks hold a poison byte unless allocated cleared, so that the
// bytes past rowBytes show whether the row buffer was cleared whatever ran before.
TEST(RowBuffer, BytesPastTheRowAreZero) {
  Document doc(Wbmp(9, 2, {0xFF, 0xFF, 0x00, 0x80}), ProbeModule());
  // The whole row buffer, past rowBytes to the stride, while the row is handed over.
  std::vector<Bytes> rows;
  doc.Driver().rowSink = [&rows](const uint8_t* row, uint32_t rowBytes, uint32_t) {
    rows.emplace_back(row, row + wbmp::RowStride(rowBytes));
  };
  doc.OpenAndSection();
  doc.ReadToEnd();
  EXPECT_EQ(rows, (std::vector<Bytes>{{0xFF, 0xFF, 0x00, 0x00}, {0x00, 0x80, 0x00, 0x00}}));
}

TEST(ShortRows, MissingBytesAreWhiteAndEveryRowIsDelivered) {
  Bytes file = PatternedWbmp(16, 4);
  file.resize(file.size() - 3);  // row 3 keeps one byte, row 4 none
  Document doc(file);
  doc.OpenAndSection();
  EXPECT_EQ(doc.Read(), ZN_STATUS_OK);
  EXPECT_EQ(doc.Log().Rows(),
            (std::vector<Bytes>{{0x01, 0x02}, {0x11, 0x12}, {0x21, 0xFF}, {0xFF, 0xFF}}));
  // Where the file ends, one more read finds nothing; the row after costs no extra read.
  EXPECT_EQ(doc.Lines(), (std::vector<std::string>{
                             "read count=2 -> 0 got=2", "OutRow(2 bytes: 01 02) -> 0",
                             "OutUnitEnd(EndOfRow, 0) -> 0", "read count=2 -> 0 got=2",
                             "OutRow(2 bytes: 11 12) -> 0", "OutUnitEnd(EndOfRow, 0) -> 0",
                             "read count=2 -> 0 got=1", kReadNothing, "OutRow(2 bytes: 21 ff) -> 0",
                             "OutUnitEnd(EndOfRow, 0) -> 0", "read count=2 -> 0 got=0",
                             "OutRow(2 bytes: ff ff) -> 0", kEndOfDocument}));
}

TEST(ShortRows, AFailedReadShowsABlankRowNotThePreviousOne) {
  Document doc(PatternedWbmp(16, 3));
  doc.OpenAndSection();
  doc.Memory().AddFault({.op = support::StreamOp::Read,
                         .atCall = doc.NextCall(support::StreamOp::Read, 2)});  // the second row's
  EXPECT_EQ(doc.Read(), ZN_STATUS_OK);
  // The stream stays where it stood, so the third row holds what the second should have.
  EXPECT_EQ(doc.Log().Rows(), (std::vector<Bytes>{{0x01, 0x02}, {0xFF, 0xFF}, {0x11, 0x12}}));
}

// A stream that hands every read over in pieces of at most `chunk` bytes, as a pipe or a socket
// may: every row still arrives whole, and the reads of each row ask for exactly what it lacks.
TEST(ChunkedReads, EveryChunkSizeGivesTheWholeImage) {
  for (const auto& [width, height] : {std::pair{9u, 2u}, {20u, 3u}, {200u, 4u}}) {
    const Bytes file = PatternedWbmp(width, height);
    const uint32_t rowBytes = (width + 7) / 8;
    for (uint32_t chunk = 1; chunk <= rowBytes; ++chunk) {
      SCOPED_TRACE(testing::Message() << width << "x" << height << " in pieces of " << chunk);
      Document doc(file);
      doc.Memory().AddFault({.op = support::StreamOp::Read,
                             .fromThenOn = true,
                             .effect = support::Fault::Effect::Short,
                             .bytes = chunk});
      doc.OpenAndSection();
      EXPECT_EQ(doc.ReadToEnd(), ZN_STATUS_OK);
      const std::vector<Bytes> rows = RowsOf(file, width, height);
      EXPECT_EQ(doc.Log().Rows(), rows);
      EXPECT_EQ(doc.LinesOf(hostlib::CallKind::Read), ChunkedReadLines(rows, chunk));
    }
  }
}

// A host read that answers failure but reports bytes, or reports more than it was asked for:
// the bytes reported count, at most what was asked.
TEST(ChunkedReads, FailingReadWithBytesAndOverlongCountsAreTakenAsDelivered) {
  const Bytes file = PatternedWbmp(16, 2);
  Document doc(file);
  doc.OpenAndSection();
  struct Hostile {
    HostStream base;
    HostStream* inner;
    int calls;
  } hostile{{nullptr, nullptr, nullptr, nullptr, nullptr}, doc.Stream(), 0};
  hostile.base.read = [](HostStream* stream, void* destination, uint32_t count,
                         uint32_t* countRead) -> int32_t {
    auto& self = *reinterpret_cast<Hostile*>(stream);
    const uint32_t asked = ++self.calls == 1 ? 1 : count;  // the first row's first byte alone
    self.inner->read(self.inner, destination, asked, countRead);
    if (self.calls == 1) return -1;  // failure, with one byte delivered
    *countRead += 0x10000;           // beyond what was asked, and beyond 16 bits
    return 0;
  };
  EXPECT_EQ(doc.Rtns().streamRead(&hostile.base, doc.Record()), ZN_STATUS_OK);
  EXPECT_EQ(doc.Log().Rows(), RowsOf(file, 16, 2));
}

TEST(NoOpUnitEnd, RowLoopRunsToTheEndInOneCall) {
  Document doc(PatternedWbmp(16, 3));
  doc.Rtns().setSoRtn(ZN_OUT_UNIT_END, nullptr, doc.Record());
  doc.OpenAndSection();
  EXPECT_EQ(doc.Read(), ZN_STATUS_OK);
  EXPECT_EQ(doc.Log().Rows(), RowsOf(PatternedWbmp(16, 3), 16, 3));
  EXPECT_EQ(doc.Log().CountOf(hostlib::CallKind::OutUnitEnd), 0);
}

}  // namespace
}  // namespace zntest
