// Sound behaviour where a bad file or a host outside the calling order would otherwise lead to a
// misread, a write past the row buffer, stale memory shown to the host, or a leak.
#include <algorithm>
#include <array>
#include <cstring>

#include "interface/proc_record.h"
#include "module_fixture.h"
#include "wbmp/header.h"

namespace zntest {
namespace {

const std::string kRead1 = "read count=1 -> 0 got=1";
const std::string kRead1None = "read count=1 -> 0 got=0";
const std::string kSeek0 = "seek origin=0 position=0 -> 0";
const std::string kSeek2 = "seek origin=0 position=2 -> 0";

struct CutCase {
  const char* name;
  Bytes stream;
  std::vector<std::string> lines;
};

class CutHeader : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutHeader, IsRefusedAtOpenAndFileInfoStaysUntouched) {
  Document doc(GetParam().stream);
  std::array<uint8_t, 24> info;
  info.fill(0xAA);
  EXPECT_EQ(doc.Open(reinterpret_cast<ZnFileInfo*>(info.data())), ZN_STATUS_BAD_FORMAT);
  EXPECT_EQ(doc.Lines(), GetParam().lines);
  std::array<uint8_t, 24> untouched;
  untouched.fill(0xAA);
  EXPECT_EQ(info, untouched);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CutHeader,
    ::testing::Values(
        CutCase{"Empty", {}, {kRead1None}},
        CutCase{"TypeOnly", {0x00}, {kRead1, kSeek0, kRead1, kRead1None}},
        CutCase{"NoWidth", {0x00, 0x00}, {kRead1, kSeek0, kRead1, kRead1, kRead1None}},
        CutCase{
            "WidthCut", {0x00, 0x00, 0x81}, {kRead1, kSeek0, kRead1, kRead1, kRead1, kRead1None}},
        CutCase{"NoHeight",
                {0x00, 0x00, 0x81, 0x00},
                {kRead1, kSeek0, kRead1, kRead1, kRead1, kRead1, kRead1None}},
        CutCase{"HeightCut",
                {0x00, 0x00, 0x01, 0xFF, 0xFF},
                {kRead1, kSeek0, kRead1, kRead1, kRead1, kRead1, kRead1, kRead1None}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CutHeaderRead, FailingHostReadIsRefusedToo) {
  Document doc({0x00, 0x00, 0x01, 0x01});
  // The open's fourth read, the width's: after the type byte, and the type and fixed bytes again.
  doc.Memory().AddFault(
      {.op = refhost::StreamOp::Read, .atCall = doc.NextCall(refhost::StreamOp::Read, 4)});
  EXPECT_EQ(doc.Open(), ZN_STATUS_BAD_FORMAT);
  EXPECT_EQ(doc.Lines(),
            (std::vector<std::string>{kRead1, kSeek0, kRead1, kRead1, "read count=1 -> -1 got=0"}));
}

// Section set-up of a record whose open accepted the header, over a stream that now fails.
TEST(SetUpRefusal, HeaderReadFailingInSetUpRefusesBeforeAnyCall) {
  const refhost::Module& probe = ProbeModule();
  const uint32_t live = probe.MemoryProbe().liveBlocks();
  Document doc(PatternedWbmp(16, 2), probe);
  ASSERT_EQ(doc.Open(), ZN_STATUS_OK);
  doc.Log().Clear();
  // The set-up's second read, the height's, and every read after it.
  doc.Memory().AddFault({.op = refhost::StreamOp::Read,
                         .atCall = doc.NextCall(refhost::StreamOp::Read, 2),
                         .fromThenOn = true});

  EXPECT_EQ(doc.Section(), ZN_STATUS_BAD_FORMAT);

  EXPECT_EQ(doc.Lines(),
            (std::vector<std::string>{kSeek0, kSeek2, kRead1, "read count=1 -> -1 got=0"}));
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
  const refhost::Module& probe = ProbeModule();
  const uint32_t live = probe.MemoryProbe().liveBlocks();
  Document doc(GetParam().stream, probe);
  // An over-long integer is refused at open, and set-up, asked all the same, reads nothing.
  const bool opened = doc.Open() == ZN_STATUS_OK;
  doc.Log().Clear();

  EXPECT_EQ(doc.Section(), ZN_STATUS_BAD_FORMAT);

  std::vector<std::string> expected = {kSeek0};
  if (opened) expected.push_back(kSeek2);
  expected.insert(expected.end(), static_cast<std::size_t>(GetParam().headerReads), kRead1);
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
  EXPECT_EQ(
      doc.Lines(),
      (std::vector<std::string>{
          "read count=2 -> 0 got=2", "OutRow(2 bytes: 01 02) -> 0", "OutUnitEnd(EndOfRow, 0) -> 0",
          "read count=2 -> 0 got=2", "OutRow(2 bytes: 11 12) -> 0", "OutUnitEnd(EndOfRow, 0) -> 0",
          "read count=2 -> 0 got=1", "read count=1 -> 0 got=0", "OutRow(2 bytes: 21 ff) -> 0",
          "OutUnitEnd(EndOfRow, 0) -> 0", "read count=2 -> 0 got=0", "OutRow(2 bytes: ff ff) -> 0",
          "OutUnitEnd(EndOfDocument, 0) -> 0"}));
}

TEST(ShortRows, AFailedReadShowsABlankRowNotThePreviousOne) {
  Document doc(PatternedWbmp(16, 3));
  doc.OpenAndSection();
  doc.Memory().AddFault({.op = refhost::StreamOp::Read,
                         .atCall = doc.NextCall(refhost::StreamOp::Read, 2)});  // the second row's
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
      doc.Memory().AddFault({.op = refhost::StreamOp::Read,
                             .fromThenOn = true,
                             .effect = refhost::Fault::Effect::Short,
                             .bytes = chunk});
      doc.OpenAndSection();
      EXPECT_EQ(doc.ReadToEnd(), ZN_STATUS_OK);
      EXPECT_EQ(doc.Log().Rows(), RowsOf(file, width, height));
      std::vector<std::string> reads;
      for (const std::string& line : doc.Lines())
        if (line.starts_with("read ")) reads.push_back(line);
      std::vector<std::string> expected;
      for (uint32_t row = 0; row < height; ++row)
        for (uint32_t lacks = rowBytes; lacks > 0; lacks -= std::min(lacks, chunk))
          expected.push_back("read count=" + std::to_string(lacks) +
                             " -> 0 got=" + std::to_string(std::min(lacks, chunk)));
      EXPECT_EQ(reads, expected);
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

TEST(ReadOutOfOrder, WithoutRowBufferReadsNothing) {
  const refhost::Module& probe = ProbeModule();
  Document doc(PatternedWbmp(8, 2), probe);
  const int32_t locks = probe.MemoryProbe().lockBalance();
  // Before any open, after an open, and after a close.
  EXPECT_EQ(doc.Read(), ZN_STATUS_BAD_FORMAT);
  ASSERT_EQ(doc.Open(), ZN_STATUS_OK);
  doc.Log().Clear();
  EXPECT_EQ(doc.Read(), ZN_STATUS_BAD_FORMAT);
  ASSERT_EQ(doc.Section(), ZN_STATUS_OK);
  doc.Close();
  doc.Log().Clear();
  EXPECT_EQ(doc.Read(), ZN_STATUS_BAD_FORMAT);
  EXPECT_TRUE(doc.Lines().empty());
  EXPECT_EQ(probe.MemoryProbe().lockBalance(), locks);
}

TEST(ReadOutOfOrder, AfterTheLastRowOnlyEndsTheDocumentAgain) {
  Document doc(PatternedWbmp(8, 2));
  doc.OpenAndSection();
  std::array<uint8_t, ZN_SAVE_BLOCK_SIZE> atStart;
  doc.Rtns().getData(atStart.data(), doc.Record());
  doc.ReadToEnd();
  for (int again = 0; again < 2; ++again) {
    doc.Log().Clear();
    EXPECT_EQ(doc.Read(), ZN_STATUS_OK);
    EXPECT_EQ(doc.Lines(), std::vector<std::string>{"OutUnitEnd(EndOfDocument, 0) -> 0"});
  }
  // A save point past the end, restored.
  std::array<uint8_t, ZN_SAVE_BLOCK_SIZE> pastEnd = atStart;
  pastEnd[4] = 0x30;
  doc.Rtns().setData(pastEnd.data(), doc.Record());
  doc.Log().Clear();
  EXPECT_EQ(doc.Read(), ZN_STATUS_OK);
  EXPECT_EQ(doc.Lines(), std::vector<std::string>{"OutUnitEnd(EndOfDocument, 0) -> 0"});
}

TEST(RestoredSection, LargerThanTheRowBufferIsRefusedWithoutReading) {
  std::array<uint8_t, ZN_SECTION_BLOCK_SIZE> large;
  {
    Document wide(PatternedWbmp(200, 2));
    wide.OpenAndSection();
    wide.Rtns().getSectionData(large.data(), wide.Record());
  }
  Document narrow(PatternedWbmp(8, 2));  // a 4-byte row buffer
  narrow.OpenAndSection();
  narrow.Rtns().setSectionData(large.data(), narrow.Record());
  EXPECT_EQ(narrow.Read(), ZN_STATUS_BAD_FORMAT);
  EXPECT_TRUE(narrow.Lines().empty());

  // Up to the buffer's size is read as restored.
  SectionBlock fits = narrow.Record()->data.section;
  fits.rowBytes = 4;
  fits.height = 1;
  narrow.Rtns().setSectionData(&fits, narrow.Record());
  EXPECT_EQ(narrow.Read(), ZN_STATUS_OK);
  EXPECT_EQ(narrow.Lines().front(), "read count=4 -> 0 got=2");
}

TEST(RowBufferOwnership, NoLeakWhenTheHostSkipsOrRepeatsTheClose) {
  const refhost::Module& probe = ProbeModule();
  const auto live = [&probe] { return probe.MemoryProbe().liveBlocks(); };
  const uint32_t start = live();
  Document doc(PatternedWbmp(8, 2), probe);
  auto openAndSection = [&] {
    doc.Memory().SetPosition(0);
    ASSERT_EQ(doc.Open(), ZN_STATUS_OK);
    ASSERT_EQ(doc.Section(), ZN_STATUS_OK);
  };

  openAndSection();
  EXPECT_EQ(live(), start + 2);
  EXPECT_EQ(doc.Section(), ZN_STATUS_OK);  // a second set-up
  EXPECT_EQ(live(), start + 2);
  openAndSection();  // an open without a close
  EXPECT_EQ(live(), start + 2);
  EXPECT_EQ(doc.Close(), ZN_STATUS_OK);
  EXPECT_EQ(doc.Record()->data.rowBuffer, nullptr);
  EXPECT_EQ(live(), start + 1);
  EXPECT_EQ(doc.Close(), ZN_STATUS_OK);  // a second close
  EXPECT_EQ(live(), start + 1);
  openAndSection();
  doc.Free();  // free without a close
  EXPECT_EQ(live(), start);
}

TEST(NoOpUnitEnd, RowLoopRunsToTheEndInOneCall) {
  Document doc(PatternedWbmp(16, 3));
  doc.Rtns().setSoRtn(ZN_OUT_UNIT_END, nullptr, doc.Record());
  doc.OpenAndSection();
  EXPECT_EQ(doc.Read(), ZN_STATUS_OK);
  EXPECT_EQ(doc.Log().Rows(), RowsOf(PatternedWbmp(16, 3), 16, 3));
  EXPECT_EQ(doc.Log().CountOf(refhost::CallKind::OutUnitEnd), 0);
}

}  // namespace
}  // namespace zntest
