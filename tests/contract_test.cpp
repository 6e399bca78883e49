// What include/znwbmp/zn_filter.h promises where a host author would otherwise have to guess or
// probe: the fixed-header byte, short reads in the header, save points straight after set-up, what
// a restore replays, user values changed between calls, the end of a replay, the status names.
#include <initializer_list>
#include <utility>
#include <vector>

#include "module_fixture.h"

namespace zntest {
namespace {

using hostlib::CallKind;

// Byte 1 is skipped whatever it holds. With bit 7 set the standard has extension headers follow,
// which the module does not read: byte 2 is taken as the width all the same.
TEST(Contract, FixedHeaderByteIsSkippedAndTheNextByteIsTheWidth) {
  for (const uint8_t fixed : std::initializer_list<uint8_t>{0x00, 0x80, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(fixed));
    Document doc({0x00, fixed, 0x03, 0x02, 0x1F, 0x5F});
    ASSERT_EQ(doc.Open(), ZN_STATUS_OK);
    ASSERT_EQ(doc.Section(), ZN_STATUS_OK);
    EXPECT_EQ(
        doc.LinesOf(CallKind::OutImageHeader),
        std::vector<std::string>{"OutImageHeader(52, 0, 3, 2, 3, 1, 1, 1, 0, 0, 0, 0, 0) -> 0"});
    ASSERT_EQ(doc.ReadToEnd(), ZN_STATUS_OK);
    EXPECT_EQ(doc.Log().Rows(), (std::vector<Bytes>{{0x1F}, {0x5F}}));
  }
}

// A read that comes back short while the header is read, at open or at set-up, whether it fails
// or not, always ends in a refusal: so a host may take any short read as the sign of a cut file.
TEST(Contract, EveryShortReadInTheHeaderEndsInARefusal) {
  const Bytes file = {0x00, 0x00, 0x81, 0x00, 0x02, 0xAA, 0xAA, 0x55, 0x55};
  uint32_t headerReads = 0;
  {
    Document doc(file);
    ASSERT_EQ(doc.Open(), ZN_STATUS_OK);
    ASSERT_EQ(doc.Section(), ZN_STATUS_OK);
    headerReads = doc.Memory().CallCount(support::StreamOp::Read);
  }
  ASSERT_EQ(headerReads, 1u + 5u + 3u);  // the type byte; the header at open; the integers
  for (const support::Fault::Effect effect :
       {support::Fault::Effect::Short, support::Fault::Effect::Fail}) {
    for (uint32_t read = 1; read <= headerReads; ++read) {
      SCOPED_TRACE(read);
      Document doc(file);
      doc.Memory().AddFault(
          {.op = support::StreamOp::Read, .atCall = read, .effect = effect, .bytes = 0});
      ZnStatus status = doc.Open();
      if (status == ZN_STATUS_OK) status = doc.Section();
      EXPECT_EQ(status, ZN_STATUS_BAD_FORMAT);
      EXPECT_EQ(doc.Log().CountOf(CallKind::OutSectionKind), 0);
    }
  }
}

// A save point may be taken straight after set-up, before any row. Restored, it replays rows and
// their end-of-row calls only, no section call, and the replay ends with EndOfDocument again;
// a read after that delivers nothing and reports EndOfDocument once more.
TEST(Contract, SavePointAfterSetUpReplaysTheRowsAndTheEndOnly) {
  const Bytes file = PatternedWbmp(12, 3);
  Document doc(file);
  doc.OpenAndSection();
  ASSERT_EQ(doc.Tell(), ZN_STATUS_OK);
  uint8_t save[ZN_SAVE_BLOCK_SIZE];
  doc.Rtns().getData(save, doc.Record());
  doc.TakeLines();
  ASSERT_EQ(doc.ReadToEnd(), ZN_STATUS_OK);
  const std::vector<std::string> firstPass = doc.TakeLines();

  doc.Rtns().setData(save, doc.Record());
  ASSERT_EQ(doc.Seek(), ZN_STATUS_OK);
  ASSERT_EQ(doc.ReadToEnd(), ZN_STATUS_OK);
  std::vector<std::string> replay = doc.TakeLines();
  ASSERT_FALSE(replay.empty());
  EXPECT_EQ(replay.front(), "seek origin=0 position=4 -> 0");
  replay.erase(replay.begin());
  EXPECT_EQ(replay, firstPass);
  EXPECT_EQ(replay.back(), kEndOfDocument);

  ASSERT_EQ(doc.Read(), ZN_STATUS_OK);
  EXPECT_EQ(doc.TakeLines(), std::vector<std::string>{kEndOfDocument});
}

// ZnSetUser and ZnSetSoRtn are allowed between stream calls, in the middle of a document too:
// the output calls after them carry the new values to the new routine. The checked build draws
// no line for it.
struct UserValues {
  static inline std::vector<std::pair<ZnUserValue, ZnUserValue>> seen;
  static uint32_t ZN_CALL OnRow(const uint8_t*, ZnUserValue user1, ZnUserValue user2) {
    seen.emplace_back(user1, user2);
    return 0;
  }
  static uint32_t ZN_CALL OnRowAgain(const uint8_t*, ZnUserValue user1, ZnUserValue user2) {
    seen.emplace_back(user1 + 100, user2 + 100);
    return 0;
  }
  static uint32_t ZN_CALL OnUnitEnd(uint32_t, uint32_t, ZnUserValue, ZnUserValue) { return 1; }
};

TEST(Contract, SetUserAndSetSoRtnInTheMiddleOfADocumentTakeEffectAtTheNextCall) {
  const hostlib::Module checked(hostlib::ProgramDirectory() + hostlib::CheckedModuleFileName());
  for (const hostlib::Module* module : {&ShippedModule(), &checked}) {
    SCOPED_TRACE(module->Path());
    ASSERT_TRUE(module->Loaded()) << module->Error();
    const ZnRoutineTable& rtns = module->Routines();
    support::MemoryStream stream(PatternedWbmp(8, 3));
    ZnProcRecord* record = rtns.allocProc();
    uint32_t word = 0;
    rtns.localUp(0, &word, record);
    rtns.setUser(1, 2, record);
    rtns.setSoRtn(ZN_OUT_ROW, reinterpret_cast<ZnRoutine>(&UserValues::OnRow), record);
    rtns.setSoRtn(ZN_OUT_UNIT_END, reinterpret_cast<ZnRoutine>(&UserValues::OnUnitEnd), record);
    UserValues::seen.clear();
    testing::internal::CaptureStderr();
    ZnFileInfo info;
    ASSERT_EQ(rtns.streamOpen(stream.Stream(), 0, 0, &info, record), ZN_STATUS_OK);
    ASSERT_EQ(rtns.streamSection(stream.Stream(), record), ZN_STATUS_OK);
    EXPECT_EQ(rtns.streamRead(stream.Stream(), record), ZN_STATUS_OK);
    rtns.setUser(3, 4, record);
    EXPECT_EQ(rtns.streamRead(stream.Stream(), record), ZN_STATUS_OK);
    rtns.setSoRtn(ZN_OUT_ROW, reinterpret_cast<ZnRoutine>(&UserValues::OnRowAgain), record);
    EXPECT_EQ(rtns.streamRead(stream.Stream(), record), ZN_STATUS_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    rtns.streamClose(nullptr, record);
    rtns.freeProc(record);
    const std::vector<std::pair<ZnUserValue, ZnUserValue>> expected = {{1, 2}, {3, 4}, {103, 104}};
    EXPECT_EQ(UserValues::seen, expected);
  }
}

TEST(HostHeader, StatusNamesFollowOnePattern) {
  EXPECT_STREQ(ZnStatusName(ZN_STATUS_OK), "StatusOk");
  EXPECT_STREQ(ZnStatusName(ZN_STATUS_BAD_FORMAT), "StatusBadFormat");
  EXPECT_STREQ(ZnStatusName(ZN_STATUS_NO_MEMORY), "StatusNoMemory");
  EXPECT_STREQ(ZnStatusName(ZN_STATUS_SEEK_FAILED), "StatusSeekFailed");
  EXPECT_EQ(ZnStatusName(-3), nullptr);
  EXPECT_EQ(ZnStatusName(1), nullptr);
}

}  // namespace
}  // namespace zntest
