// Row delivery and close: what each ZnStreamRead call reads and hands over, and when it returns.
#include <algorithm>
#include <functional>

#include "module/proc_record.h"
#include "module_fixture.h"

namespace zntest {
namespace {

// Rows of PatternedWbmp(16, h): two bytes each, row r holds r*16+1, r*16+2.
std::string RowLine(int r) {
  char text[64];
  std::snprintf(text, sizeof text, "OutRow(2 bytes: %02x %02x) -> 0", r * 16 + 1, r * 16 + 2);
  return text;
}
const std::string kRead2 = "read count=2 -> 0 got=2";

// The lines of each ZnStreamRead call until EndOfDocument.
std::vector<std::vector<std::string>> LinesPerCall(Document& doc) {
  std::vector<std::vector<std::string>> calls;
  for (int guard = 0; guard < 100; ++guard) {
    doc.Log().Clear();
    EXPECT_EQ(doc.Read(), ZN_STATUS_OK);
    calls.push_back(doc.Lines());
    if (calls.back().empty() || calls.back().back().starts_with("OutUnitEnd(EndOfDocument")) break;
  }
  return calls;
}

struct AnswerCase {
  const char* name;
  std::function<uint32_t(uint32_t row)> answer;
  uint32_t endOfDocumentAnswer;
  std::vector<std::vector<int>> rowsPerCall;  // which rows each call delivers
};

class AnswerPattern : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerPattern, ReturnsWhenTheHostAnswersOne) {
  const AnswerCase& c = GetParam();
  Document doc(PatternedWbmp(16, 3));
  doc.OpenAndSection();
  doc.Driver().endOfRowAnswer = c.answer;
  doc.Driver().endOfDocumentAnswer = c.endOfDocumentAnswer;

  std::vector<std::vector<std::string>> expected;
  for (const std::vector<int>& rows : c.rowsPerCall) {
    std::vector<std::string> lines;
    for (int r : rows) {
      lines.push_back(kRead2);
      lines.push_back(RowLine(r));
      lines.push_back("OutUnitEnd(" + std::string(r == 2 ? "EndOfDocument" : "EndOfRow") +
                      ", 0) -> " +
                      std::to_string(r == 2 ? c.endOfDocumentAnswer : c.answer(r + 1)));
    }
    expected.push_back(lines);
  }
  EXPECT_EQ(LinesPerCall(doc), expected);
  EXPECT_EQ(doc.Record()->data.save.rowsDelivered, 3);
}

INSTANTIATE_TEST_SUITE_P(
    HeightThree, AnswerPattern,
    ::testing::Values(
        AnswerCase{"NeverOne", [](uint32_t) { return 0u; }, 0, {{0, 1, 2}}},
        AnswerCase{"AlwaysOne", [](uint32_t) { return 1u; }, 1, {{0}, {1}, {2}}},
        AnswerCase{"OneAfterRowTwoOnly",
                   [](uint32_t row) { return row == 2 ? 1u : 0u; },
                   0,
                   {{0, 1}, {2}}},
        AnswerCase{"LowSixteenBitsOne", [](uint32_t) { return 0x10001u; }, 0, {{0}, {1}, {2}}},
        AnswerCase{"OtherAnswersGoOn",
                   [](uint32_t row) { return row == 1   ? 0xFFFFu
                                             : row == 2 ? 0x10000u
                                                        : 2u; },
                   0,
                   {{0, 1, 2}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Rows, HeightOneEndsTheDocumentWithoutEndOfRow) {
  Document doc({0x00, 0x00, 0x0A, 0x01, 0xC3, 0x40});
  doc.OpenAndSection();
  ASSERT_EQ(doc.Read(), ZN_STATUS_OK);
  EXPECT_EQ(doc.Lines(), (std::vector<std::string>{"read count=2 -> 0 got=2",
                                                   "OutRow(2 bytes: c3 40) -> 0", kEndOfDocument}));
}

TEST(Rows, EveryRowIsReadIntoTheSameLockedBuffer) {
  const hostlib::Module& probe = ProbeModule();
  Document doc(Wbmp(9, 2, {0xAA, 0x80, 0x55, 0x00}), probe);
  doc.OpenAndSection();
  // The row buffer is locked only while rows are read; the record stays locked throughout.
  const int32_t locks = probe.MemoryProbe().lockBalance();
  EXPECT_EQ(locks, 1);
  doc.Driver().endOfRowAnswer = [](uint32_t) { return 1u; };
  ASSERT_EQ(doc.Read(), ZN_STATUS_OK);
  EXPECT_EQ(probe.MemoryProbe().lockBalance(), locks);
  ASSERT_EQ(doc.Read(), ZN_STATUS_OK);
  EXPECT_EQ(probe.MemoryProbe().lockBalance(), locks);

  std::vector<const void*> rowAddresses, readAddresses;
  for (const hostlib::Call& call : doc.Log().Calls()) {
    if (call.kind == hostlib::CallKind::OutRow) rowAddresses.push_back(call.address);
    if (call.kind == hostlib::CallKind::Read) readAddresses.push_back(call.address);
  }
  ASSERT_EQ(rowAddresses.size(), 2u);
  EXPECT_EQ(rowAddresses[0], rowAddresses[1]);
  EXPECT_EQ(readAddresses, rowAddresses);
  EXPECT_EQ(rowAddresses[0], doc.Record()->data.rowPointer);
  EXPECT_EQ(doc.Log().Rows(), (std::vector<Bytes>{{0xAA, 0x80}, {0x55, 0x00}}));
}

// With nothing to answer and no one listening, the decoder takes a short way through a read; it
// must count and note what it does when every call is recorded.
TEST(Rows, AHostThatOnlyCountsSeesWhatARecordingHostSees) {
  for (const Bytes& file : {PatternedWbmp(16, 3), PatternedWbmp(1, 1), PatternedWbmp(200, 7)}) {
    Document recorded(file);
    support::MemoryStream stream(file);
    hostlib::Decoder counting(ShippedModule(), stream.Stream());
    ASSERT_TRUE(counting.Prepare());
    for (hostlib::Decoder* decoder : {&recorded.Driver(), &counting}) {
      ZnFileInfo info{};
      ASSERT_EQ(decoder->Open(&info), ZN_STATUS_OK);
      ASSERT_EQ(decoder->Section(), ZN_STATUS_OK);
      EXPECT_EQ(decoder->Read(), ZN_STATUS_OK);  // every row, then EndOfDocument
      EXPECT_EQ(decoder->Read(), ZN_STATUS_OK);  // EndOfDocument alone
    }
    const hostlib::Decoder& heard = recorded.Driver();
    EXPECT_EQ(heard.RowsDelivered(), heard.Header().height);
    EXPECT_EQ(heard.Problems(), (std::vector<std::string>{"EndOfDocument came more than once",
                                                          "ZnStreamRead 2 delivered no row"}));
    EXPECT_EQ(counting.RowsDelivered(), heard.RowsDelivered());
    EXPECT_EQ(counting.EndOfDocument(), heard.EndOfDocument());
    EXPECT_EQ(counting.ReadCalls(), heard.ReadCalls());
    EXPECT_EQ(counting.Problems(), heard.Problems());
  }
}

struct PaddingCase {
  const char* name;
  uint32_t width, height;
  Bytes pixels;  // the rows as the file holds them; fewer bytes for a cut file
  std::vector<Bytes> rows;
};

class PaddingBits : public ::testing::TestWithParam<PaddingCase> {};

// The bits past the width in a row's last byte are the file's own, whatever they hold, and 1s
// where the file ended and the row was completed with white.
TEST_P(PaddingBits, ArriveAsTheFileHoldsThem) {
  const PaddingCase& c = GetParam();
  Document doc(Wbmp(c.width, c.height, c.pixels));
  doc.OpenAndSection();
  EXPECT_EQ(doc.ReadToEnd(), ZN_STATUS_OK);
  EXPECT_EQ(doc.Log().Rows(), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PaddingBits,
    ::testing::Values(
        PaddingCase{"Cleared", 9, 2, {0xAA, 0x00, 0x55, 0x80}, {{0xAA, 0x00}, {0x55, 0x80}}},
        PaddingCase{"Set", 9, 2, {0xAA, 0x7F, 0x55, 0xFF}, {{0xAA, 0x7F}, {0x55, 0xFF}}},
        PaddingCase{"OnePixelWide", 1, 3, {0x00, 0x7F, 0xC3}, {{0x00}, {0x7F}, {0xC3}}},
        PaddingCase{"CutRowIsWhitePaddingIncluded",
                    12,
                    2,
                    {0x12, 0x30, 0x45},
                    {{0x12, 0x30}, {0x45, 0xFF}}},
        PaddingCase{"MissingRowIsWhitePaddingIncluded", 3, 2, {0x20}, {{0x20}, {0xFF}}}),
    [](const auto& p) { return std::string(p.param.name); });

struct TrailingCase {
  uint32_t width, height;
  Bytes after;  // bytes after the last row
};

class AfterTheLastRow : public ::testing::TestWithParam<TrailingCase> {};

// Stopping after every row: each read asks for one row's bytes, each early return leaves the
// stream at the next row's first byte, and nothing asks for the bytes after the last row.
TEST_P(AfterTheLastRow, NoByteIsReadAndEachStopIsAtTheNextRow) {
  const TrailingCase& c = GetParam();
  Bytes file = PatternedWbmp(c.width, c.height);
  const std::vector<Bytes> rows = RowsOf(file, c.width, c.height);
  const std::size_t firstRow = file.size() - rows.size() * rows[0].size();
  file.insert(file.end(), c.after.begin(), c.after.end());
  Document doc(file);
  doc.OpenAndSection();
  doc.Driver().endOfRowAnswer = [](uint32_t) { return 1u; };

  for (std::size_t row = 1; row <= rows.size(); ++row) {
    ASSERT_EQ(doc.Read(), ZN_STATUS_OK);
    EXPECT_EQ(doc.Memory().Position(), firstRow + row * rows[0].size()) << "after row " << row;
  }
  ASSERT_EQ(doc.Read(), ZN_STATUS_OK);  // after the end: EndOfDocument alone
  EXPECT_EQ(doc.Memory().Position(), file.size() - c.after.size());
  EXPECT_EQ(doc.Log().Rows(), rows);
  EXPECT_EQ(doc.LinesOf(hostlib::CallKind::Read),
            ChunkedReadLines(rows, static_cast<uint32_t>(rows[0].size())));
}

INSTANTIATE_TEST_SUITE_P(Files, AfterTheLastRow,
                         ::testing::Values(TrailingCase{16, 3, {0x00}},
                                           TrailingCase{9, 4, {0x00, 0x00, 0x01, 0x01, 0xFF}},
                                           TrailingCase{1, 1, Bytes(100, 0xAB)},
                                           TrailingCase{200, 2, {0x42}}));

// A host reading a file sees it cut at the first read during the rows that delivers less than
// it asked for: every read of a whole file delivers all it asks. Here a 16 x 3 image (rows of
// two bytes from byte 4) is cut at every length from its header alone to the whole file.
TEST(CutFile, FirstShortReadIsInTheFirstRowTheFileLacks) {
  const Bytes whole = PatternedWbmp(16, 3);
  for (std::size_t length = 4; length <= whole.size(); ++length) {
    SCOPED_TRACE(testing::Message() << "the file's first " << length << " bytes");
    Document doc(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    doc.OpenAndSection();
    ASSERT_EQ(doc.ReadToEnd(), ZN_STATUS_OK);
    std::vector<std::string> reads;
    for (std::size_t row = 0; row < 3; ++row) {
      const std::size_t held = std::min<std::size_t>(2, length - std::min(length, 4 + 2 * row));
      reads.push_back("read count=2 -> 0 got=" + std::to_string(held));
      if (held == 1) reads.push_back(kReadNothing);  // the read for the row's rest
    }
    EXPECT_EQ(doc.LinesOf(hostlib::CallKind::Read), reads);
    EXPECT_EQ(doc.Log().CountOf(hostlib::CallKind::OutRow), 3);
  }
}

TEST(Close, FreesTheRowBufferOnlyWhenThereIsOne) {
  const hostlib::Module& probe = ProbeModule();
  const uint32_t live = probe.MemoryProbe().liveBlocks();
  Document doc(PatternedWbmp(8, 2), probe);
  ASSERT_EQ(doc.Open(), ZN_STATUS_OK);
  EXPECT_EQ(doc.Rtns().streamClose(nullptr, doc.Record()), ZN_STATUS_OK);  // nothing to free
  EXPECT_EQ(probe.MemoryProbe().liveBlocks(), live + 1);
  ASSERT_EQ(doc.Section(), ZN_STATUS_OK);
  EXPECT_EQ(probe.MemoryProbe().liveBlocks(), live + 2);
  EXPECT_EQ(doc.Rtns().streamClose(nullptr, doc.Record()), ZN_STATUS_OK);
  EXPECT_EQ(probe.MemoryProbe().liveBlocks(), live + 1);
  EXPECT_EQ(doc.Record()->data.rowBuffer, nullptr);
}

}  // namespace
}  // namespace zntest
