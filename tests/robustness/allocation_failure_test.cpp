// Every allocation of a session fails in turn, once or from then on: the record (ZnAllocProc
// answers null) and the row buffer of each section set-up (StatusNoMemory, no output call, a
// record that reads nothing and a close that frees nothing). Nothing stays allocated.
#include "probed_document.h"

namespace zntest {
namespace {

// The header of an 8 x 2 image and its two rows.
const Bytes kFile = {0x00, 0x00, 0x08, 0x02, 0x0F, 0xF0};

// A section set-up that ran out of memory: the host heard nothing, no buffer is held, and reads
// and the close find nothing to work on.
void ExpectSectionWithoutBuffer(ProbedDocument& doc) {
  EXPECT_EQ(doc.TakeLines(), HeaderDecodeLines(2));
  EXPECT_EQ(doc.Blocks(), 1u);
  EXPECT_EQ(doc.Read(), ZN_STATUS_BAD_FORMAT);
  EXPECT_TRUE(doc.TakeLines().empty());
  EXPECT_EQ(doc.Rtns().streamClose(nullptr, doc.Record()), ZN_STATUS_OK);
  EXPECT_EQ(doc.Blocks(), 1u);
  EXPECT_EQ(doc.Locks(), 1);
}

const std::vector<std::string> kRows = {
    kReadByte, "OutRow(1 bytes: 0f) -> 0", "OutUnitEnd(EndOfRow, 0) -> 0",
    kReadByte, "OutRow(1 bytes: f0) -> 0", kEndOfDocument};

// The session: a record, then twice open, section set-up, read to the end and close. Its
// allocations, in order: the record, the first row buffer, the second row buffer.
TEST(AllocationFailure, EachAllocationInTurn) {
  for (uint32_t fromThenOn : {0u, 1u}) {
    for (uint32_t failing = 1; failing <= 3; ++failing) {
      SCOPED_TRACE(testing::Message() << "allocation " << failing << " fails"
                                      << (fromThenOn ? " and all after it" : ""));
      const uint32_t allocations = ProbedDocument::Probe().allocationCount();
      ProbedDocument::Probe().failAllocation(failing, fromThenOn);
      {
        ProbedDocument doc(kFile);
        auto fails = [&](uint32_t number) {
          return number == failing || (fromThenOn != 0 && number > failing);
        };
        if (fails(1)) {
          EXPECT_EQ(doc.Record(), nullptr);
          EXPECT_EQ(doc.Blocks(), 0u);
          EXPECT_EQ(doc.Locks(), 0);
          EXPECT_EQ(ProbedDocument::Probe().allocationCount(), allocations + 1);
          ProbedDocument::Probe().failAllocation(0, 0);
          continue;
        }
        ASSERT_NE(doc.Record(), nullptr);
        for (uint32_t buffer = 2; buffer <= 3; ++buffer) {
          doc.Memory().SetPosition(0);
          ASSERT_EQ(doc.Open(), ZN_STATUS_OK);
          doc.TakeLines();
          if (fails(buffer)) {
            EXPECT_EQ(doc.Section(), ZN_STATUS_NO_MEMORY);
            ExpectSectionWithoutBuffer(doc);
          } else {
            EXPECT_EQ(doc.Section(), ZN_STATUS_OK);
            EXPECT_EQ(doc.Blocks(), 2u);
            doc.TakeLines();
            EXPECT_EQ(doc.ReadToEnd(), ZN_STATUS_OK);
            EXPECT_EQ(doc.TakeLines(), kRows);
            EXPECT_EQ(doc.RowsOutsideBuffer(), 0);
            EXPECT_EQ(doc.Close(), ZN_STATUS_OK);
            EXPECT_EQ(doc.Blocks(), 1u);
          }
        }
        EXPECT_EQ(ProbedDocument::Probe().allocationCount(), allocations + 3);
        doc.Free();
        EXPECT_EQ(doc.Blocks(), 0u);
        EXPECT_EQ(doc.Locks(), 0);
      }
      ProbedDocument::Probe().failAllocation(0, 0);
    }
  }
}

}  // namespace
}  // namespace zntest
