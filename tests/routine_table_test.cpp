// The routine table, the record's life, the output-routine slots and the user values.
#include <algorithm>
#include <cstring>

#include "module/proc_record.h"
#include "module_fixture.h"

namespace zntest {
namespace {

// Makes a distinct, non-null pointer for each n, 16 bytes apart, so FakeRoutine(5) is 0x10050. The
// tests only store and compare these pointers; nothing may call through one.
ZnRoutine FakeRoutine(uintptr_t n) {
  return reinterpret_cast<ZnRoutine>(0x10000 + n * 16);
}

// A new record with every output slot at the no-op routine.
ZnProcRecord* PreparedRecord(const ZnRoutineTable& rtns) {
  ZnProcRecord* record = rtns.allocProc();
  uint32_t word = 0;
  // Called for its effect on the output slots; the 0 it hands back through word is not used here.
  // The caller owns the record and must pass it to freeProc.
  rtns.localUp(0, &word, record);
  return record;
}

struct TableCase {
  uint32_t version;
  int slotsWritten;  // 18, 19 or 22
};

class TableVersion : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableVersion, WritesExactlyTheSlotsOfItsVersion) {
  const hostlib::Module& module = ShippedModule();
  // More slots than any version fills (22 at most), each holding its own fake, so a write past the
  // expected end shows up as a changed slot.
  ZnRoutine slots[30];
  for (uintptr_t i = 0; i < 30; ++i) slots[i] = FakeRoutine(i);
  auto* table = reinterpret_cast<ZnRoutineTable*>(slots);

  EXPECT_EQ(module.GetRtns()(table, GetParam().version), table);

  const char* names[] = {
      "ZnStreamOpen",     "ZnStreamSection",  "ZnStreamRead", "ZnStreamTell",      "ZnStreamSeek",
      "ZnGetInfo",        "ZnGetData",        "ZnSetData",    "ZnLocalUp",         "ZnLocalDown",
      "ZnAllocProc",      "ZnFreeProc",       "ZnSetUser",    "ZnSetSoRtn",        "ZnStreamClose",
      "ZnGetSectionData", "ZnSetSectionData", "ZnDoSpecial",  "ZnStreamReadRecord"};
  for (int i = 0; i < 30; ++i) {
    ZnRoutine expected = FakeRoutine(static_cast<uintptr_t>(i));
    // With 22 slots written, slots 0 to 18 hold the exported routines, 19 to 21 are null and 22 to
    // 29 keep their fakes. With 18 written, slot 18 keeps its fake although it has a name. The
    // test against 19 also keeps the index inside names.
    if (i < 19 && i < GetParam().slotsWritten)
      expected = reinterpret_cast<ZnRoutine>(module.Symbol(names[i]));
    else if (i < GetParam().slotsWritten)
      expected = nullptr;
    EXPECT_EQ(slots[i], expected) << "slot " << i;
  }
}

// Versions between the steps round down, so 21 gives 19 slots; 0 still gives 18 and 0xFFFF gives
// 22. Only the low 16 bits count: 0xABCD0013 is read as 0x13, which is 19, and 0x00010012 as 18,
// though the full value is far above 22.
INSTANTIATE_TEST_SUITE_P(Versions, TableVersion,
                         ::testing::Values(TableCase{0, 18}, TableCase{18, 18}, TableCase{19, 19},
                                           TableCase{21, 19}, TableCase{22, 22},
                                           TableCase{0xFFFF, 22}, TableCase{0xABCD0013, 19},
                                           TableCase{0x00010012, 18}));

TEST(Exports, NoOpRoutineHasTwoNamesAndAnswersZero) {
  const hostlib::Module& module = ShippedModule();
  void* special = module.Symbol("ZnDoSpecial");
  ASSERT_NE(special, nullptr);
  EXPECT_EQ(module.Symbol("ZnStreamReadRecord"), special);
  // The no-op routine takes any arguments; the caller cleans up.
  auto asRow = reinterpret_cast<ZnOutRowFn>(special);
  EXPECT_EQ(asRow(nullptr, 1, 2), 0u);
  EXPECT_EQ(reinterpret_cast<ZnNoOpFn>(special)(), 0u);
}

TEST(Record, IsZeroThroughoutButItsOwnHandle) {
  const ZnRoutineTable& rtns = ShippedModule().Routines();
  ZnProcRecord* record = rtns.allocProc();
  ASSERT_NE(record, nullptr);
  ZnProcRecord zero;
  std::memset(&zero, 0, sizeof zero);
  // The handle differs from one allocation to the next, so it is copied into the expected image
  // before the whole record is compared byte for byte.
  zero.selfHandle = record->selfHandle;
  EXPECT_NE(record->selfHandle, nullptr);
  EXPECT_EQ(std::memcmp(record, &zero, sizeof zero), 0);
  rtns.freeProc(record);
}

TEST(Record, FreeReleasesTheRecordAndNothingWithoutAHandle) {
  const hostlib::Module& probe = ProbeModule();
  const ZnRoutineTable& rtns = probe.Routines();
  const uint32_t before = probe.MemoryProbe().liveBlocks();
  ZnProcRecord* record = rtns.allocProc();
  EXPECT_EQ(probe.MemoryProbe().liveBlocks(), before + 1);
  rtns.freeProc(record);
  EXPECT_EQ(probe.MemoryProbe().liveBlocks(), before);
  // Unlike the block count, this is not relative to a starting value: it holds only if no other
  // record of the probe module is still locked when the test runs.
  EXPECT_EQ(probe.MemoryProbe().lockBalance(), 0);

  // A record whose handle is null is left alone.
  ZnProcRecord fake;
  std::memset(&fake, 0, sizeof fake);
  rtns.freeProc(&fake);
  EXPECT_EQ(probe.MemoryProbe().liveBlocks(), before);
}

TEST(Record, AllocationFailureAnswersNull) {
  const hostlib::Module& probe = ProbeModule();
  const uint32_t before = probe.MemoryProbe().liveBlocks();
  // Must come directly before the allocation meant to fail, since the armed fault is used up by
  // one call.
  probe.MemoryProbe().failAllocation(1, 0);
  EXPECT_EQ(probe.Routines().allocProc(), nullptr);
  EXPECT_EQ(probe.MemoryProbe().liveBlocks(), before);
  ZnProcRecord* record = probe.Routines().allocProc();  // the fault was for one call only
  ASSERT_NE(record, nullptr);
  probe.Routines().freeProc(record);
}

// The storage order of the output slots, written out run by run.
std::vector<int> ExpectedIdOfSlot() {
  // The index is the slot and the value is the id stored there. Both ends of a run are included:
  // ids 1 to 30 take slots 0 to 29, id 113 takes slot 30, 109 to 112 take 31 to 34, and 31 to 35
  // follow at 35 to 39.
  std::vector<int> ids;
  auto run = [&ids](int first, int last) {
    for (int id = first; id <= last; ++id) ids.push_back(id);
  };
  run(1, 30);
  run(113, 113);
  run(109, 112);
  run(31, 35);
  run(104, 104);
  run(36, 75);
  run(114, 114);
  run(76, 103);
  run(105, 108);
  return ids;
}

TEST(OutputSlots, EachIdHasItsSlot) {
  const ZnRoutineTable& rtns = ShippedModule().Routines();
  ZnProcRecord* record = PreparedRecord(rtns);
  // All 114 ids are stored before any slot is checked, so two ids sharing a slot would be caught
  // when the later store overwrote the earlier one.
  for (uintptr_t id = 1; id <= 114; ++id)
    EXPECT_EQ(rtns.setSoRtn(static_cast<uint32_t>(id), FakeRoutine(id), record), FakeRoutine(id));
  const std::vector<int> ids = ExpectedIdOfSlot();
  ASSERT_EQ(ids.size(), 114u);
  for (std::size_t slot = 0; slot < ids.size(); ++slot)
    EXPECT_EQ(record->outputRoutines[slot], FakeRoutine(static_cast<uintptr_t>(ids[slot])))
        << "slot " << slot;
  rtns.freeProc(record);
}

TEST(OutputSlots, LocalUpSetsEverySlotToTheNoOpAndHandsTheValueBack) {
  const hostlib::Module& module = ShippedModule();
  const ZnRoutineTable& rtns = module.Routines();
  ZnProcRecord* record = rtns.allocProc();
  for (ZnRoutine slot : record->outputRoutines) EXPECT_EQ(slot, nullptr);
  uint32_t word = 0;
  rtns.localUp(0x89ABCDEF, &word, record);
  EXPECT_EQ(word, 0x89ABCDEFu);
  // Puts a different routine in one slot, so the second localUp has to overwrite a slot already in
  // use, not merely fill null ones.
  rtns.setSoRtn(30, FakeRoutine(30), record);
  rtns.localUp(7, &word, record);
  EXPECT_EQ(word, 7u);
  const auto noOp = reinterpret_cast<ZnRoutine>(module.Symbol("ZnDoSpecial"));
  for (ZnRoutine slot : record->outputRoutines) EXPECT_EQ(slot, noOp);

  ZnProcRecord before;
  std::memcpy(&before, record, sizeof before);
  // localDown is given no record, only the value and where to put it; the snapshot shows that the
  // record stays as it was.
  rtns.localDown(0x12345678, &word);
  EXPECT_EQ(word, 0x12345678u);
  EXPECT_EQ(std::memcmp(&before, record, sizeof before), 0);
  rtns.freeProc(record);
}

struct IdCase {
  uint32_t id;
  int storedUnder;  // 0: stored nowhere
};

class SetSoRtnId : public ::testing::TestWithParam<IdCase> {};

TEST_P(SetSoRtnId, StoresOnlyIdsOneTo114FromTheLow16Bits) {
  const hostlib::Module& module = ShippedModule();
  const ZnRoutineTable& rtns = module.Routines();
  ZnProcRecord* record = PreparedRecord(rtns);
  ZnProcRecord before;
  std::memcpy(&before, record, sizeof before);

  // The routine is handed back even when the id is refused, so the answer alone does not tell
  // whether it was stored.
  EXPECT_EQ(rtns.setSoRtn(GetParam().id, FakeRoutine(1), record), FakeRoutine(1));

  if (GetParam().storedUnder != 0) {
    const std::vector<int> ids = ExpectedIdOfSlot();
    const auto slot = static_cast<std::size_t>(
        std::find(ids.begin(), ids.end(), GetParam().storedUnder) - ids.begin());
    EXPECT_EQ(record->outputRoutines[slot], FakeRoutine(1));
    // The snapshot gets the one change expected, so the comparison below proves that no other byte
    // moved. For a refused id it stays unpatched and the record must be wholly unchanged. Id
    // 0xFFFF0072 is read as 0x72, which is 114, and lands in slot 81.
    before.outputRoutines[slot] = FakeRoutine(1);
  }
  EXPECT_EQ(std::memcmp(&before, record, sizeof before), 0);
  rtns.freeProc(record);
}

INSTANTIATE_TEST_SUITE_P(Ids, SetSoRtnId,
                         ::testing::Values(IdCase{1, 1}, IdCase{114, 114}, IdCase{0, 0},
                                           IdCase{115, 0}, IdCase{0xFFFF, 0}, IdCase{0x8000, 0},
                                           IdCase{0x12340005, 5}, IdCase{0xFFFF0072, 114}));

TEST(OutputSlots, NullRoutineBecomesTheNoOp) {
  const hostlib::Module& module = ShippedModule();
  const ZnRoutineTable& rtns = module.Routines();
  ZnProcRecord* record = PreparedRecord(rtns);
  // A routine other than the no-op goes in first, so that the null store has something to replace;
  // id 30 lives in slot 29.
  rtns.setSoRtn(30, FakeRoutine(30), record);
  const auto noOp = reinterpret_cast<ZnRoutine>(module.Symbol("ZnDoSpecial"));
  EXPECT_EQ(rtns.setSoRtn(30, nullptr, record), noOp);
  EXPECT_EQ(record->outputRoutines[29], noOp);
  EXPECT_EQ(rtns.setSoRtn(0, nullptr, record), noOp);  // answered even where nothing is stored
  rtns.freeProc(record);
}

TEST(UserPair, StoredInOrderAndPassedLastToEveryOutputCall) {
  Document doc(Wbmp(9, 2, {0x12, 0x80, 0x34, 0x00}));
  ASSERT_EQ(doc.Open(), ZN_STATUS_OK);
  ASSERT_EQ(doc.Section(), ZN_STATUS_OK);
  doc.ReadToEnd();
  int outputCalls = 0;
  for (const hostlib::Call& call : doc.Log().Calls()) {
    // Reads and seeks go to the stream rather than to an output routine, so the user pair is not
    // checked on them.
    if (call.kind == hostlib::CallKind::Read || call.kind == hostlib::CallKind::Seek) continue;
    ++outputCalls;
    EXPECT_EQ(call.user1, reinterpret_cast<ZnUserValue>(&doc.Driver()));
    EXPECT_EQ(call.user2, hostlib::Decoder::kUserTag);
  }
  // The count also keeps the loop from passing on an empty log. The two notices are the end of row
  // between the rows and the end of document after the last.
  EXPECT_EQ(outputCalls, 6 + 4);  // the section's six, then two rows and two notices

  ZnProcRecord* record = doc.Rtns().allocProc();
  doc.Rtns().setUser(0xA1, 0xB2, record);
  EXPECT_EQ(record->userPair[0], 0xA1u);
  EXPECT_EQ(record->userPair[1], 0xB2u);
  doc.Rtns().freeProc(record);
}

}  // namespace
}  // namespace zntest
