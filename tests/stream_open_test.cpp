// Stream open: which headers are accepted, what is read to decide, and what the host's FileInfo
// and the record hold afterwards.
#include <array>
#include <cstring>

#include "module/proc_record.h"
#include "module_fixture.h"

namespace zntest {
namespace {

// Differs from each byte that a successful open writes, so an untouched byte can be told apart.
constexpr uint8_t kUntouched = 0xAA;

// readsAfterSeek counts one-byte reads. The type byte is read first, then the stream goes back to
// the start and the header is read from there, so a four-byte header gives 4 and not 3.
struct HeaderCase {
  const char* name;
  Bytes stream;
  ZnStatus status;
  int readsAfterSeek;  // -1: refused on the first byte, with no seek
};

class OpenHeader : public ::testing::TestWithParam<HeaderCase> {};

// An accepted stream fills the first 24 bytes of the info and nothing behind them; a refused one
// leaves all 64 alone.
TEST_P(OpenHeader, DecidesOnTheBytesItShould) {
  const HeaderCase& c = GetParam();
  Document doc(c.stream);
  std::array<uint8_t, 64> info;
  info.fill(kUntouched);

  EXPECT_EQ(doc.Rtns().streamOpen(doc.Stream(), 0xFFFFFFFF, 0x12345678,
                                  reinterpret_cast<ZnFileInfo*>(info.data()), doc.Record()),
            c.status);

  EXPECT_EQ(doc.Lines(), c.readsAfterSeek >= 0 ? OpenLines(c.readsAfterSeek)
                                               : std::vector<std::string>{kReadByte});

  std::array<uint8_t, 64> want;
  want.fill(kUntouched);
  if (c.status == ZN_STATUS_OK) {
    const uint8_t filled[24] = {0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00,
                                'W',  'i',  'r',  'e',  'l',  'e',  's',  's',
                                ' ',  'B',  'i',  't',  'm',  'a',  'p',  0x00};
    std::memcpy(want.data(), filled, sizeof filled);
  }
  EXPECT_EQ(info, want);
  // The type is recorded even when it is the reason for the refusal.
  EXPECT_EQ(doc.Record()->data.typeByte, c.stream[0]);
}

// An integer may take four bytes at most, and a fourth byte with its top bit set is refused
// without reading on: a width of 81 81 81 81 stops after 2 + 4 = 6 reads, the same height after 2
// + 1 + 4 = 7, while FF FF FF 7F passes. A zero width is accepted at open, and the second header
// byte counts as one byte whatever its top bit says.
INSTANTIATE_TEST_SUITE_P(
    Headers, OpenHeader,
    ::testing::Values(
        HeaderCase{"OneByOne", {0x00, 0x00, 0x01, 0x01}, ZN_STATUS_OK, 4},
        HeaderCase{"TypeOne", {0x01, 0x00, 0x01, 0x01}, ZN_STATUS_BAD_FORMAT, -1},
        HeaderCase{"TypeHighBit", {0x80, 0x00, 0x01, 0x01}, ZN_STATUS_BAD_FORMAT, -1},
        HeaderCase{"TypeFF", {0xFF}, ZN_STATUS_BAD_FORMAT, -1},
        HeaderCase{"FourByteIntegers",
                   {0x00, 0x00, 0x81, 0x81, 0x81, 0x01, 0x81, 0x81, 0x81, 0x01},
                   ZN_STATUS_OK,
                   10},
        HeaderCase{"WidthFourContinuations",
                   {0x00, 0x00, 0x81, 0x81, 0x81, 0x81, 0x01, 0x01},
                   ZN_STATUS_BAD_FORMAT,
                   6},
        HeaderCase{"HeightFourContinuations",
                   {0x00, 0x00, 0x01, 0x81, 0x81, 0x81, 0x81, 0x01},
                   ZN_STATUS_BAD_FORMAT,
                   7},
        HeaderCase{"ThreeContinuationsThenEnd",
                   {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x01},
                   ZN_STATUS_OK,
                   7},
        HeaderCase{"NotShortestForm", {0x00, 0x00, 0x80, 0x01, 0x01}, ZN_STATUS_OK, 5},
        HeaderCase{"ZeroWidthAtOpen", {0x00, 0x00, 0x00, 0x00}, ZN_STATUS_OK, 4},
        HeaderCase{"FixedHeaderHighBitNotExamined", {0x00, 0x80, 0x01, 0x01}, ZN_STATUS_OK, 4},
        HeaderCase{"FixedHeaderFFNotExamined", {0x00, 0xFF, 0x81, 0x00, 0x02}, ZN_STATUS_OK, 5}),
    [](const auto& p) { return std::string(p.param.name); });

// Junk in the filter data must come out as zeros, apart from the type byte and a state of 1 when
// the type was accepted. The part of the record behind the filter data must still match the copy
// taken before the open.
TEST(Open, ClearsTheFilterDataAndKeepsTheRest) {
  for (const uint8_t type : {uint8_t{0x00}, uint8_t{0x07}}) {
    Document doc({type, 0x00, 0x01, 0x01, 0xFF});
    ZnProcRecord* record = doc.Record();
    // Everything an earlier stream could have left, short of a live row buffer handle.
    std::memset(&record->data, 0x5A, sizeof record->data);
    record->data.rowBuffer = nullptr;
    ZnProcRecord before;
    std::memcpy(&before, record, sizeof before);

    // The status is left unchecked here because type 0 is accepted and type 7 refused.
    doc.Open();

    std::array<uint8_t, kFilterDataSize> zero{};
    zero[offsetof(FilterData, typeByte)] = type;
    zero[offsetof(FilterData, state)] = type == 0x00 ? 1 : 0;
    EXPECT_EQ(std::memcmp(&record->data, zero.data(), zero.size()), 0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(record) + kFilterDataSize,
                          reinterpret_cast<uint8_t*>(&before) + kFilterDataSize,
                          sizeof before - kFilterDataSize),
              0);
  }
}

// A complete earlier run leaves real values in both blocks, and Open must clear them before set-up
// writes new ones. Close comes first because clearing the record would lose the handle of a live
// row buffer.
TEST(Open, SaveAndSectionBlocksAreZeroUntilSectionSetUp) {
  Document doc(PatternedWbmp(200, 3));
  doc.OpenAndSection();
  doc.ReadToEnd();
  doc.Close();
  doc.Memory().SetPosition(0);  // a host hands the stream over at its start
  ASSERT_EQ(doc.Open(), ZN_STATUS_OK);
  std::array<uint8_t, ZN_SAVE_BLOCK_SIZE> save;
  std::array<uint8_t, ZN_SECTION_BLOCK_SIZE> section;
  // Filled with ones so that the zeros compared below must have come from the record.
  save.fill(1);
  section.fill(1);
  doc.Rtns().getData(save.data(), doc.Record());
  doc.Rtns().getSectionData(section.data(), doc.Record());
  EXPECT_EQ(save, (std::array<uint8_t, ZN_SAVE_BLOCK_SIZE>{}));
  EXPECT_EQ(section, (std::array<uint8_t, ZN_SECTION_BLOCK_SIZE>{}));
}

}  // namespace
}  // namespace zntest
