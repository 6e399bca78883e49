// Save points: the two blocks copied out and back in, the recorded position, and resuming.
#include <algorithm>
#include <array>
#include <cstring>

#include "module/proc_record.h"
#include "module_fixture.h"

namespace zntest {
namespace {

using SaveBytes = std::array<uint8_t, ZN_SAVE_BLOCK_SIZE>;
using SectionBytes = std::array<uint8_t, ZN_SECTION_BLOCK_SIZE>;

// Holds both blocks as raw bytes outside the record, so a point can outlive the record it came
// from and be put into another one.
struct SavePoint {
  SaveBytes save;
  SectionBytes section;
};

// Tell has to come first: getData copies whatever position the record holds, and after set-up that
// stays 2 until a Tell. In the other order, a later Seek would go to an outdated place instead of
// the next row.
SavePoint Take(Document& doc) {
  SavePoint point;
  EXPECT_EQ(doc.Tell(), ZN_STATUS_OK);
  doc.Rtns().getData(point.save.data(), doc.Record());
  doc.Rtns().getSectionData(point.section.data(), doc.Record());
  return point;
}

uint32_t PositionIn(const SaveBytes& save) {
  uint32_t position;
  std::memcpy(&position, save.data(), 4);
  return position;
}
// The row count is two bytes at offset 4, right after the position. It is the number of rows
// already delivered and so also the index of the next one.
uint16_t RowsIn(const SaveBytes& save) {
  uint16_t rows;
  std::memcpy(&rows, save.data() + 4, 2);
  return rows;
}

// The width in the name is the place where the width field starts, offset 2, and not the value
// 300. Set-up records that offset although the stream has moved on. Tell then notes the real
// place: two fixed bytes, two for the width (2 * 128 + 44 = 300) and one for the height give 5.
TEST(SavePoint, PositionAfterSectionIsTheWidthUntilTold) {
  Document doc(PatternedWbmp(300, 2));  // header 00 00 82 2c 02: first row at byte 5
  doc.OpenAndSection();
  SaveBytes save;
  doc.Rtns().getData(save.data(), doc.Record());
  EXPECT_EQ(PositionIn(save), 2u);
  EXPECT_EQ(RowsIn(save), 0);

  EXPECT_EQ(doc.Tell(), ZN_STATUS_OK);
  doc.Rtns().getData(save.data(), doc.Record());
  EXPECT_EQ(PositionIn(save), 5u);
  EXPECT_EQ(RowsIn(save), 0);
  EXPECT_EQ(doc.Lines(), std::vector<std::string>{"tell -> 0 position=5"});
}

// Writes a pattern into both blocks, reads it back and compares the rest of the record with an
// earlier copy, so a copy that falls short or runs past its block shows up.
TEST(SavePoint, BlocksRoundTripEveryByteAndTouchNothingElse) {
  Document doc(PatternedWbmp(64, 4));
  doc.OpenAndSection();
  SaveBytes save;
  SectionBytes section;
  for (std::size_t i = 0; i < save.size(); ++i) save[i] = static_cast<uint8_t>(0xC0 + i);
  for (std::size_t i = 0; i < section.size(); ++i) section[i] = static_cast<uint8_t>(i * 7);
  SectionBytes original;
  doc.Rtns().getSectionData(original.data(), doc.Record());
  ZnProcRecord before;
  std::memcpy(&before, doc.Record(), sizeof before);

  doc.Rtns().setData(save.data(), doc.Record());
  doc.Rtns().setSectionData(section.data(), doc.Record());
  SaveBytes saveBack;
  SectionBytes sectionBack;
  saveBack.fill(0);
  sectionBack.fill(0);
  doc.Rtns().getData(saveBack.data(), doc.Record());
  doc.Rtns().getSectionData(sectionBack.data(), doc.Record());

  EXPECT_EQ(saveBack, save);
  EXPECT_EQ(sectionBack, section);
  const auto* now = reinterpret_cast<const uint8_t*>(doc.Record());
  const auto* was = reinterpret_cast<const uint8_t*>(&before);
  // The two blocks lie at the front of the record, so the compare starts behind them and runs to
  // the record's end.
  const std::size_t blocks = ZN_SAVE_BLOCK_SIZE + ZN_SECTION_BLOCK_SIZE;
  EXPECT_EQ(std::memcmp(now + blocks, was + blocks, sizeof before - blocks), 0);
  EXPECT_TRUE(doc.Lines().empty());
  // Put the real geometry back so that the close is ordinary.
  doc.Rtns().setSectionData(original.data(), doc.Record());
}

// A failed tell isn't reported when it happens. The host's -1 goes into the unsigned position as
// 4294967295 and Tell still answers OK; the error comes out only at the Seek that passes this
// value on, which is made to fail here too.
TEST(SavePoint, FailedTellRecordsMinusOneAndSeekHandsItOn) {
  Document doc(PatternedWbmp(8, 2));
  doc.OpenAndSection();
  doc.Memory().AddFault(
      {.op = support::StreamOp::Tell, .atCall = doc.NextCall(support::StreamOp::Tell)});
  doc.Memory().AddFault(
      {.op = support::StreamOp::Seek, .atCall = doc.NextCall(support::StreamOp::Seek)});

  EXPECT_EQ(doc.Tell(), ZN_STATUS_OK);
  EXPECT_EQ(doc.Record()->data.save.position, 0xFFFFFFFFu);
  EXPECT_EQ(doc.Seek(), ZN_STATUS_SEEK_FAILED);
  EXPECT_EQ(doc.Lines(), (std::vector<std::string>{"tell -> -1 position=4294967295",
                                                   "seek origin=0 position=4294967295 -> -1"}));
}

// No Tell has run, so the recorded position is still 2, and the good seek moves the stream back
// there from the first row at 4. The record is compared after both seeks, so neither the good nor
// the failed one may write to it.
TEST(SavePoint, SeekAnswersTheHostsVerdictAndChangesNoRecord) {
  Document doc(PatternedWbmp(8, 4));
  doc.OpenAndSection();
  ZnProcRecord before;
  std::memcpy(&before, doc.Record(), sizeof before);
  EXPECT_EQ(doc.Seek(), ZN_STATUS_OK);
  EXPECT_EQ(doc.Memory().Position(), 2u);
  doc.Memory().AddFault(
      {.op = support::StreamOp::Seek, .atCall = doc.NextCall(support::StreamOp::Seek)});
  EXPECT_EQ(doc.Seek(), ZN_STATUS_SEEK_FAILED);
  EXPECT_EQ(std::memcmp(&before, doc.Record(), sizeof before), 0);
  EXPECT_EQ(doc.Lines(),
            (std::vector<std::string>{kSeekPastFixedHeader, "seek origin=0 position=2 -> -1"}));
}

// saveAfterRows lists counts of delivered rows, with 0 for a point before the first row. Counts
// must stay below the height, since the loop that takes the points stops there.
struct ResumeCase {
  uint32_t width, height;
  std::vector<uint16_t> saveAfterRows;
};

class Resume : public ::testing::TestWithParam<ResumeCase> {};

// Runs through the whole image once while taking points, then goes back to each of them on the
// same record. The section block isn't restored, because the record still holds the geometry from
// its own set-up.
TEST_P(Resume, RereadsTheSameRowsAndEndsAfterTheLast) {
  const ResumeCase& c = GetParam();
  const Bytes file = PatternedWbmp(c.width, c.height);
  const std::vector<Bytes> rows = RowsOf(file, c.width, c.height);
  Document doc(file);
  doc.OpenAndSection();
  // Answering 1 makes each Read return after one row, which gives the loop a stop between rows at
  // which to save. The resumed reads below answer 0, so one Read runs on to the end.
  doc.Driver().endOfRowAnswer = [](uint32_t) { return 1u; };

  std::vector<SavePoint> points;
  for (uint16_t delivered = 0; delivered < c.height; ++delivered) {
    if (std::find(c.saveAfterRows.begin(), c.saveAfterRows.end(), delivered) !=
        c.saveAfterRows.end())
      points.push_back(Take(doc));
    ASSERT_EQ(doc.Read(), ZN_STATUS_OK);
  }
  ASSERT_EQ(doc.Log().Rows(), rows);
  SaveBytes atEnd = Take(doc).save;
  EXPECT_EQ(RowsIn(atEnd), c.height);

  for (const SavePoint& point : points) {
    doc.Log().Clear();
    doc.Driver().endOfRowAnswer = [](uint32_t) { return 0u; };
    doc.Rtns().setData(point.save.data(), doc.Record());
    ASSERT_EQ(doc.Seek(), ZN_STATUS_OK);
    ASSERT_EQ(doc.Read(), ZN_STATUS_OK);
    const std::vector<Bytes> expected(rows.begin() + RowsIn(point.save), rows.end());
    EXPECT_EQ(doc.Log().Rows(), expected) << "resumed after row " << RowsIn(point.save);
    // Each row brings one OutUnitEnd, the last one as EndOfDocument. A point after 2 of 5 rows
    // therefore gives 3 rows and 3 calls.
    EXPECT_EQ(doc.Log().CountOf(hostlib::CallKind::OutUnitEnd), static_cast<int>(expected.size()));
    EXPECT_EQ(doc.Lines().back(), kEndOfDocument);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, Resume,
                         ::testing::Values(ResumeCase{16, 5, {0, 1, 2, 4}},
                                           ResumeCase{9, 2, {0, 1}}, ResumeCase{1, 1, {0}},
                                           ResumeCase{200, 7, {0, 3, 6}}));

// The first record is gone before the second is made, so only the file and the two blocks link
// them. Set-up on the second record must come before the restore: it allocates the row buffer,
// which the blocks don't hold, and it resets the position to 2 and the row count to 0.
TEST(SavePoint, ResumesOnAFreshRecordOfTheSameDocument) {
  const Bytes file = PatternedWbmp(24, 6);
  const std::vector<Bytes> rows = RowsOf(file, 24, 6);
  SavePoint point;
  {
    Document first(file);
    first.OpenAndSection();
    // The argument counts delivered rows from 1, so this stops after the fourth and leaves the
    // rows with index 4 and 5.
    first.Driver().endOfRowAnswer = [](uint32_t row) { return row == 4 ? 1u : 0u; };
    ASSERT_EQ(first.Read(), ZN_STATUS_OK);
    point = Take(first);
  }
  Document second(file);
  second.OpenAndSection();
  second.Rtns().setSectionData(point.section.data(), second.Record());
  second.Rtns().setData(point.save.data(), second.Record());
  ASSERT_EQ(second.Seek(), ZN_STATUS_OK);
  ASSERT_EQ(second.Read(), ZN_STATUS_OK);
  EXPECT_EQ(second.Log().Rows(), std::vector<Bytes>(rows.begin() + 4, rows.end()));
}

// The restore's three calls, in the order a case gives them.
enum class RestoreStep { SaveBlock, SectionBlock, Seek };

struct FreshRecordCase {
  const char* name;
  std::vector<RestoreStep> order;
  bool sameStreamObject;  // the first record's stream, rewound, or a stream of its own
};

class ResumeOnAFreshRecord : public ::testing::TestWithParam<FreshRecordCase> {};

// As above, with the first record still live: the blocks go back in either order, the section
// block also after the seek, and the second record may read through the first one's stream
// object, rewound for its open.
TEST_P(ResumeOnAFreshRecord, ReadsOnFromTheSavedRow) {
  const FreshRecordCase& c = GetParam();
  const Bytes file = PatternedWbmp(24, 6);
  const std::vector<Bytes> rows = RowsOf(file, 24, 6);
  Document first(file);
  first.OpenAndSection();
  first.Driver().endOfRowAnswer = [](uint32_t row) { return row == 4 ? 1u : 0u; };
  ASSERT_EQ(first.Read(), ZN_STATUS_OK);
  const SavePoint point = Take(first);
  // A four-byte header and four rows of three bytes (24 pixels) put the next row at 16.
  ASSERT_EQ(PositionIn(point.save), 4u + 4 * 3);

  support::MemoryStream own(file);
  if (c.sameStreamObject) first.Memory().SetPosition(0);  // where an open wants the stream
  hostlib::Decoder second(ShippedModule(), c.sameStreamObject ? first.Stream() : own.Stream());
  std::vector<Bytes> delivered;
  // The bytes are copied at once because the decoder reads each row into the same buffer.
  second.rowSink = [&delivered](const uint8_t* row, uint32_t rowBytes, uint32_t) {
    delivered.emplace_back(row, row + rowBytes);
  };
  ASSERT_TRUE(second.Prepare());
  ZnFileInfo info{};
  ASSERT_EQ(second.Open(&info), ZN_STATUS_OK);
  ASSERT_EQ(second.Section(), ZN_STATUS_OK);
  // SaveBlock has to precede Seek in each order, as Seek goes to the position in the record, which
  // would otherwise be the 2 left by set-up. The section block holds geometry, which the seek
  // doesn't use, so it may go in before or after.
  for (const RestoreStep step : c.order) switch (step) {
      case RestoreStep::SaveBlock:
        second.Routines().setData(point.save.data(), second.Record());
        break;
      case RestoreStep::SectionBlock:
        second.Routines().setSectionData(point.section.data(), second.Record());
        break;
      case RestoreStep::Seek: ASSERT_EQ(second.Seek(), ZN_STATUS_OK); break;
    }
  ASSERT_EQ(second.Read(), ZN_STATUS_OK);
  EXPECT_EQ(delivered, std::vector<Bytes>(rows.begin() + 4, rows.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ResumeOnAFreshRecord,
    ::testing::Values(
        FreshRecordCase{"SaveSectionSeek",
                        {RestoreStep::SaveBlock, RestoreStep::SectionBlock, RestoreStep::Seek},
                        false},
        FreshRecordCase{"SaveSeekSection",
                        {RestoreStep::SaveBlock, RestoreStep::Seek, RestoreStep::SectionBlock},
                        false},
        FreshRecordCase{"SameStreamObject",
                        {RestoreStep::SectionBlock, RestoreStep::SaveBlock, RestoreStep::Seek},
                        true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zntest
