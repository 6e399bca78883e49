// Calls out of the usual order, each with its defined outcome: the status, every host call it
// makes, and the blocks the record holds afterwards. The probe checks that nothing leaks and that
// locks stay balanced, through to the record's end.
#include <cstring>
#include <functional>

#include "module/proc_record.h"
#include "probed_document.h"

namespace zntest {
namespace {

// An 8 x 3 image: rows 01, 02, 03.
const Bytes kImage = {0x00, 0x00, 0x08, 0x03, 0x01, 0x02, 0x03};

const std::vector<std::string> kLoneEnd = {kEndOfDocument};

void OpenAndSection(ProbedDocument& doc) {
  ASSERT_EQ(doc.Open(), ZN_STATUS_OK);
  ASSERT_EQ(doc.Section(), ZN_STATUS_OK);
}

Bytes SectionBlockOf(const Bytes& file) {
  ProbedDocument other(file);
  OpenAndSection(other);
  Bytes block(ZN_SECTION_BLOCK_SIZE);
  other.Rtns().getSectionData(block.data(), other.Record());
  return block;
}

struct Misuse {
  const char* name;
  Bytes file;
  std::function<void(ProbedDocument&)> before;  // brings the record to the state misused
  std::function<ZnStatus(ProbedDocument&)> call;
  ZnStatus status;
  std::vector<std::string> lines;  // every host call the misuse makes
  uint32_t blocksAfter;            // the record, and its row buffer if it keeps one
  uint32_t allocations = 0;        // made by the misused call
};

// Open, set up and read the first row, stopping there: a record in the middle of a pass, its
// row buffer allocated and unlocked.
void StopAfterFirstRow(ProbedDocument& doc) {
  OpenAndSection(doc);
  doc.Driver().endOfRowAnswer = [](uint32_t) { return 1u; };
  ASSERT_EQ(doc.Read(), ZN_STATUS_OK);
}

const std::vector<Misuse>& Misuses() {
  static const std::vector<Misuse> table = {
      {"read before section set-up",
       kImage,
       [](ProbedDocument& d) { ASSERT_EQ(d.Open(), ZN_STATUS_OK); },
       [](ProbedDocument& d) { return d.Read(); },
       ZN_STATUS_BAD_FORMAT,
       {},
       1},
      {"read after a close in the middle of a pass",
       kImage,
       [](ProbedDocument& d) {
         StopAfterFirstRow(d);
         ASSERT_EQ(d.Close(), ZN_STATUS_OK);
       },
       [](ProbedDocument& d) { return d.Read(); },
       ZN_STATUS_BAD_FORMAT,
       {},
       1},
      {"read on a record never opened",
       kImage,
       [](ProbedDocument&) {},
       [](ProbedDocument& d) { return d.Read(); },
       ZN_STATUS_BAD_FORMAT,
       {},
       1},
      {"read after a close that followed section set-up",
       kImage,
       [](ProbedDocument& d) {
         OpenAndSection(d);
         ASSERT_EQ(d.Close(), ZN_STATUS_OK);
       },
       [](ProbedDocument& d) { return d.Read(); },
       ZN_STATUS_BAD_FORMAT,
       {},
       1},
      {"double close in the middle of a pass",
       kImage,
       [](ProbedDocument& d) {
         StopAfterFirstRow(d);
         ASSERT_EQ(d.Close(), ZN_STATUS_OK);
         ASSERT_EQ(d.Blocks(), 1u);
       },
       [](ProbedDocument& d) { return d.Close(); },
       ZN_STATUS_OK,
       {},
       1},
      {"read after EndOfDocument", kImage,
       [](ProbedDocument& d) {
         OpenAndSection(d);
         ASSERT_EQ(d.ReadToEnd(), ZN_STATUS_OK);
       },
       [](ProbedDocument& d) { return d.Read(); }, ZN_STATUS_OK, kLoneEnd, 2},
      {"read after EndOfDocument was already answered again", kImage,
       [](ProbedDocument& d) {
         OpenAndSection(d);
         ASSERT_EQ(d.ReadToEnd(), ZN_STATUS_OK);
         ASSERT_EQ(d.Read(), ZN_STATUS_OK);
       },
       [](ProbedDocument& d) { return d.Read(); }, ZN_STATUS_OK, kLoneEnd, 2},
      {"save block restored with more rows delivered than the image has", kImage,
       [](ProbedDocument& d) {
         OpenAndSection(d);
         uint8_t block[ZN_SAVE_BLOCK_SIZE];
         d.Rtns().getData(block, d.Record());
         ASSERT_EQ(d.ReadToEnd(), ZN_STATUS_OK);
         block[4] = 0x30;
         d.Rtns().setData(block, d.Record());
       },
       [](ProbedDocument& d) { return d.Read(); }, ZN_STATUS_OK, kLoneEnd, 2},
      {"open again without close, in the middle of a pass", kImage,
       [](ProbedDocument& d) {
         StopAfterFirstRow(d);
         d.Memory().SetPosition(0);
       },
       [](ProbedDocument& d) { return d.Open(); }, ZN_STATUS_OK, OpenLines(4), 1},
      {"section set-up again, in the middle of a pass", kImage, StopAfterFirstRow,
       [](ProbedDocument& d) { return d.Section(); }, ZN_STATUS_OK, SectionLines(8, 3, 2), 2, 1},
      {"section set-up again, straight after set-up", kImage,
       [](ProbedDocument& d) { OpenAndSection(d); }, [](ProbedDocument& d) { return d.Section(); },
       ZN_STATUS_OK, SectionLines(8, 3, 2), 2, 1},
      {"section set-up after a cut header was refused",
       {0x00, 0x00, 0x81},
       [](ProbedDocument& d) { ASSERT_EQ(d.Open(), ZN_STATUS_BAD_FORMAT); },
       [](ProbedDocument& d) { return d.Section(); },
       ZN_STATUS_BAD_FORMAT,
       {kSeekToStart},
       1},
      {"section set-up on a record never opened",
       kImage,
       [](ProbedDocument&) {},
       [](ProbedDocument& d) { return d.Section(); },
       ZN_STATUS_BAD_FORMAT,
       {kSeekToStart},
       1},
      // A type 1 file handed over at its end: the open's first read delivers nothing.
      {"section set-up after an open whose type-byte read delivered nothing",
       {0x01, 0x00, 0x08, 0x02, 0xAA, 0x55},
       [](ProbedDocument& d) {
         d.Memory().SetPosition(6);
         ASSERT_EQ(d.Open(), ZN_STATUS_BAD_FORMAT);
       },
       [](ProbedDocument& d) { return d.Section(); },
       ZN_STATUS_BAD_FORMAT,
       {kSeekToStart},
       1},
      {"section set-up after an open refused following an accepted one",
       kImage,
       [](ProbedDocument& d) {
         ASSERT_EQ(d.Open(), ZN_STATUS_OK);
         d.Memory().SetPosition(2);  // the type byte is then 08
         ASSERT_EQ(d.Open(), ZN_STATUS_BAD_FORMAT);
       },
       [](ProbedDocument& d) { return d.Section(); },
       ZN_STATUS_BAD_FORMAT,
       {kSeekToStart},
       1},
      {"section set-up after an open refused in the middle of a pass",
       kImage,
       [](ProbedDocument& d) {
         StopAfterFirstRow(d);
         d.Memory().SetPosition(2);
         ASSERT_EQ(d.Open(), ZN_STATUS_BAD_FORMAT);
       },
       [](ProbedDocument& d) { return d.Section(); },
       ZN_STATUS_BAD_FORMAT,
       {kSeekToStart},
       1},
      // The open's seek back to 0 fails, so its scan starts after the type byte and finds the
      // height's continuation byte cut off.
      {"section set-up after an open whose seek failed",
       {0x00, 0x00, 0x01, 0x01, 0x80},
       [](ProbedDocument& d) {
         d.Memory().AddFault(
             {.op = support::StreamOp::Seek, .atCall = d.NextCall(support::StreamOp::Seek)});
         ASSERT_EQ(d.Open(), ZN_STATUS_BAD_FORMAT);
       },
       [](ProbedDocument& d) { return d.Section(); },
       ZN_STATUS_BAD_FORMAT,
       {kSeekToStart},
       1},
      {"section block restored from a larger image, in the middle of a pass",
       kImage,
       [](ProbedDocument& d) {
         StopAfterFirstRow(d);
         const Bytes larger = SectionBlockOf(Wbmp(40, 3, Bytes(15, 0x55)));
         d.Rtns().setSectionData(larger.data(), d.Record());
       },
       [](ProbedDocument& d) { return d.Read(); },
       ZN_STATUS_BAD_FORMAT,
       {},
       2},
      {"section block restored from a larger image, before the first read",
       kImage,
       [](ProbedDocument& d) {
         OpenAndSection(d);
         const Bytes larger = SectionBlockOf(Wbmp(40, 3, Bytes(15, 0x55)));
         d.Rtns().setSectionData(larger.data(), d.Record());
       },
       [](ProbedDocument& d) { return d.Read(); },
       ZN_STATUS_BAD_FORMAT,
       {},
       2},
      // Rows as long as the row buffer holds are read as restored; the host takes of each the
      // length its image header gave.
      {"section block restored with rows that fill the row buffer",
       kImage,
       [](ProbedDocument& d) {
         OpenAndSection(d);
         SectionBlock fits = d.Record()->data.section;
         fits.rowBytes = 4;
         fits.height = 1;
         d.Rtns().setSectionData(&fits, d.Record());
       },
       [](ProbedDocument& d) { return d.Read(); },
       ZN_STATUS_OK,
       {"read count=4 -> 0 got=3", kReadNothing, "OutRow(1 bytes: 01) -> 0", kEndOfDocument},
       2},
      {"save block restored past the end of the file",
       kImage,
       [](ProbedDocument& d) {
         OpenAndSection(d);
         const uint8_t block[ZN_SAVE_BLOCK_SIZE] = {0xE8, 0x03, 0, 0, 1, 0};  // 1000, row 1
         d.Rtns().setData(block, d.Record());
       },
       [](ProbedDocument& d) {
         EXPECT_EQ(d.Seek(), ZN_STATUS_OK);
         return d.ReadToEnd();
       },
       ZN_STATUS_OK,
       {"seek origin=0 position=1000 -> 0", kReadNothing, "OutRow(1 bytes: ff) -> 0",
        "OutUnitEnd(EndOfRow, 0) -> 0", kReadNothing, "OutRow(1 bytes: ff) -> 0", kEndOfDocument},
       2},
      // A second record resuming another's save point: the blocks bring the geometry, but the
      // row buffer comes only from a set-up of its own.
      {"save point restored on a record opened but not set up",
       kImage,
       [](ProbedDocument& d) {
         ASSERT_EQ(d.Open(), ZN_STATUS_OK);
         const Bytes section = SectionBlockOf(kImage);
         const uint8_t save[ZN_SAVE_BLOCK_SIZE] = {5, 0, 0, 0, 1, 0};  // row 2's first byte
         d.Rtns().setSectionData(section.data(), d.Record());
         d.Rtns().setData(save, d.Record());
       },
       [](ProbedDocument& d) {
         EXPECT_EQ(d.Seek(), ZN_STATUS_OK);
         return d.Read();
       },
       ZN_STATUS_BAD_FORMAT,
       {"seek origin=0 position=5 -> 0"},
       1},
      {"ZnFreeProc with the row buffer still held, in the middle of a pass",
       kImage,
       StopAfterFirstRow,
       [](ProbedDocument& d) {
         d.Free();
         return ZN_STATUS_OK;
       },
       ZN_STATUS_OK,
       {},
       0},
  };
  return table;
}

TEST(Misuse, EachSequenceHasItsDefinedOutcome) {
  for (const Misuse& misuse : Misuses()) {
    SCOPED_TRACE(misuse.name);
    ProbedDocument doc(misuse.file);
    ASSERT_NE(doc.Record(), nullptr);
    misuse.before(doc);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_EQ(doc.Locks(), 1);
    doc.TakeLines();
    const uint32_t allocations = ProbedDocument::Probe().allocationCount();
    EXPECT_EQ(misuse.call(doc), misuse.status);
    EXPECT_EQ(ProbedDocument::Probe().allocationCount() - allocations, misuse.allocations);
    EXPECT_EQ(doc.TakeLines(), misuse.lines);
    EXPECT_EQ(doc.Blocks(), misuse.blocksAfter);
    EXPECT_EQ(doc.Locks(), doc.Record() != nullptr ? 1 : 0);
    EXPECT_EQ(doc.RowsOutsideBuffer(), 0);
    if (doc.Record() != nullptr) {
      // A record that holds no row buffer keeps no handle to one either.
      EXPECT_EQ(doc.Record()->data.rowBuffer != nullptr, misuse.blocksAfter == 2);
      EXPECT_EQ(doc.Close(), ZN_STATUS_OK);
      doc.Free();
    }
    EXPECT_EQ(doc.Blocks(), 0u);
    EXPECT_EQ(doc.Locks(), 0);
  }
}

}  // namespace
}  // namespace zntest
