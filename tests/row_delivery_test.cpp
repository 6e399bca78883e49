// Row delivery and close: what each ZnStreamRead call reads and hands over, and when it returns.
#include <functional>

#include "interface/proc_record.h"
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
  const refhost::Module& probe = ProbeModule();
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
  for (const refhost::Call& call : doc.Log().Calls()) {
    if (call.kind == refhost::CallKind::OutRow) rowAddresses.push_back(call.address);
    if (call.kind == refhost::CallKind::Read) readAddresses.push_back(call.address);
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
    refhost::MemoryStream stream(file);
    refhost::Decoder counting(ShippedModule(), stream.Stream());
    ASSERT_TRUE(counting.Prepare());
    for (refhost::Decoder* decoder : {&recorded.Driver(), &counting}) {
      ZnFileInfo info{};
      ASSERT_EQ(decoder->Open(&info), ZN_STATUS_OK);
      ASSERT_EQ(decoder->Section(), ZN_STATUS_OK);
      EXPECT_EQ(decoder->Read(), ZN_STATUS_OK);  // every row, then EndOfDocument
      EXPECT_EQ(decoder->Read(), ZN_STATUS_OK);  // EndOfDocument alone
    }
    const refhost::Decoder& heard = recorded.Driver();
    EXPECT_EQ(heard.RowsDelivered(), heard.Header().height);
    EXPECT_EQ(heard.Problems(), (std::vector<std::string>{"EndOfDocument came more than once",
                                                          "ZnStreamRead 2 delivered no row"}));
    EXPECT_EQ(counting.RowsDelivered(), heard.RowsDelivered());
    EXPECT_EQ(counting.EndOfDocument(), heard.EndOfDocument());
    EXPECT_EQ(counting.ReadCalls(), heard.ReadCalls());
    EXPECT_EQ(counting.Problems(), heard.Problems());
  }
}

TEST(Close, FreesTheRowBufferOnlyWhenThereIsOne) {
  const refhost::Module& probe = ProbeModule();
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
