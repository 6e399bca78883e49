// zn_order.h's table against the module itself: each call made in each state, reached by
// real calls, on the shipped module and on the checked build. What the routine answers, whether
// it made any stream or output call, the state its record holds afterwards, and the checked
// build's line must all be what the table says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "hostlib/module.h"
#include "module/proc_record.h"
#include "tests/support/memory_stream.h"
#include "wbmp/encode.h"
#include "znwbmp/zn_order.h"

namespace {

using Bytes = std::vector<uint8_t>;

const hostlib::Module& Build(bool checked) {
  static const hostlib::Module shipped(hostlib::ProgramDirectory() + hostlib::ModuleFileName());
  static const hostlib::Module checkedBuild(hostlib::ProgramDirectory() +
                                            hostlib::CheckedModuleFileName());
  return checked ? checkedBuild : shipped;
}

Bytes Image(uint32_t width, uint32_t height) {
  const wbmp::EncodedBytes header = wbmp::EncodeHeader(width, height);
  // Made whole at once: growing a vector made from the header trips GCC 16's -Warray-bounds.
  Bytes file(header.View().size() + wbmp::ImageBytes(width, height), 0x5A);
  std::copy(header.View().begin(), header.View().end(), file.begin());
  return file;
}

// How a record is brought to a state: by real calls, each way a state can be reached.
struct Path {
  const char* name;
  ZnDocumentState state;
  bool localUp;  // ZnLocalUp made
  bool marked;   // a ZnSetData since the last open or set-up
};

const Path kPaths[] = {
    {"NewRecord", ZN_DOCUMENT_UNOPENED, true, false},
    {"NoLocalUp", ZN_DOCUMENT_UNOPENED, false, false},
    {"RefusedOpen", ZN_DOCUMENT_UNOPENED, true, false},
    {"AcceptedOpen", ZN_DOCUMENT_OPENED, true, false},
    {"RefusedSetUp", ZN_DOCUMENT_OPENED, true, false},
    {"Closed", ZN_DOCUMENT_OPENED, true, false},
    {"SetUp", ZN_DOCUMENT_SET_UP, true, false},
    {"Restored", ZN_DOCUMENT_SET_UP, true, true},
    {"Ended", ZN_DOCUMENT_SET_UP, true, false},
};

const char* const kCallNames[ZN_ORDER_CALLS] = {
    "ZnStreamOpen",  "ZnStreamSection", "ZnStreamRead", "ZnStreamTell",     "ZnStreamSeek",
    "ZnStreamClose", "ZnGetData",       "ZnSetData",    "ZnGetSectionData", "ZnSetSectionData",
    "ZnLocalUp",     "ZnSetUser",       "ZnSetSoRtn",   "ZnFreeProc"};

// A piece of each rule's line, enough to tell the rules apart.
std::string RuleWords(ZnOrderRule rule) {
  switch (rule) {
    case ZN_RULE_NO_LOCAL_UP: return "(ZnLocalUp not called)";
    case ZN_RULE_NO_SECTION: return "no section is set up on the record";
    case ZN_RULE_NO_SET_DATA: return "no ZnSetData since the last ZnStreamOpen or ZnStreamSection";
    case ZN_RULE_NONE: break;
  }
  return "";
}

// The file each path reads: one the open refuses, one the set-up refuses, or two rows of 9.
Bytes FileFor(const Path& path) {
  const std::string name = path.name;
  if (name == "RefusedOpen") return {0x01, 0x00, 0x08, 0x01, 0x00};
  if (name == "RefusedSetUp") return Image(0, 2);
  return Image(9, 2);
}

struct Host {
  Host(const hostlib::Module& module, const Path& path)
      : rtns(module.Routines()), stream(FileFor(path)) {
    record = rtns.allocProc();
    if (path.localUp) {
      uint32_t word = 0;
      rtns.localUp(0, &word, record);
      rtns.setUser(reinterpret_cast<ZnUserValue>(this), 0, record);
      rtns.setSoRtn(ZN_OUT_ROW, reinterpret_cast<ZnRoutine>(&OnRow), record);
      rtns.setSoRtn(ZN_OUT_UNIT_END, reinterpret_cast<ZnRoutine>(&OnUnitEnd), record);
      rtns.setSoRtn(ZN_OUT_SECTION_KIND, reinterpret_cast<ZnRoutine>(&OnSectionKind), record);
    }
    const std::string name = path.name;
    if (name == "AcceptedOpen" || name == "RefusedSetUp" || name == "Closed" || name == "SetUp" ||
        name == "Restored" || name == "Ended")
      Open();
    if (name == "RefusedSetUp" || name == "Closed" || name == "SetUp" || name == "Restored" ||
        name == "Ended")
      rtns.streamSection(stream.Stream(), record);
    if (name == "Closed") rtns.streamClose(stream.Stream(), record);
    if (name == "Restored") {
      rtns.streamTell(stream.Stream(), record);
      rtns.getData(save, record);
      rtns.setData(save, record);
    }
    if (name == "Ended") rtns.streamRead(stream.Stream(), record);
    if (name == "RefusedOpen") Open();
    outputCalls = 0;
  }
  // ZnFreeProc releases a row buffer left, with no close that a record without ZnLocalUp
  // would have the checked build refuse.
  ~Host() {
    if (record != nullptr) rtns.freeProc(record);
  }

  ZnStatus Open() {
    stream.SetPosition(0);
    ZnFileInfo info;
    return rtns.streamOpen(stream.Stream(), 0, 0, &info, record);
  }
  uint32_t StreamCalls() const {
    return stream.CallCount(support::StreamOp::Read) + stream.CallCount(support::StreamOp::Seek) +
           stream.CallCount(support::StreamOp::Tell);
  }

  // One call of the table's; ZN_STATUS_OK for the routines that answer no status.
  ZnStatus Make(ZnOrderCall call) {
    HostStream* s = stream.Stream();
    uint8_t section[ZN_SECTION_BLOCK_SIZE];
    uint32_t word = 0;
    switch (call) {
      case ZN_ORDER_STREAM_OPEN: return Open();
      case ZN_ORDER_STREAM_SECTION: return rtns.streamSection(s, record);
      case ZN_ORDER_STREAM_READ: return rtns.streamRead(s, record);
      case ZN_ORDER_STREAM_TELL: return rtns.streamTell(s, record);
      case ZN_ORDER_STREAM_SEEK: return rtns.streamSeek(s, record);
      case ZN_ORDER_STREAM_CLOSE: return rtns.streamClose(s, record);
      case ZN_ORDER_GET_DATA: rtns.getData(save, record); break;
      case ZN_ORDER_SET_DATA: rtns.setData(save, record); break;
      case ZN_ORDER_GET_SECTION_DATA: rtns.getSectionData(section, record); break;
      case ZN_ORDER_SET_SECTION_DATA:
        std::memcpy(section, &record->data.section, sizeof section);
        rtns.setSectionData(section, record);
        break;
      case ZN_ORDER_LOCAL_UP: rtns.localUp(0, &word, record); break;
      case ZN_ORDER_SET_USER: rtns.setUser(reinterpret_cast<ZnUserValue>(this), 0, record); break;
      case ZN_ORDER_SET_SO_RTN: rtns.setSoRtn(ZN_OUT_ROW, nullptr, record); break;
      case ZN_ORDER_FREE_PROC:
        rtns.freeProc(record);
        record = nullptr;
        break;
    }
    return ZN_STATUS_OK;
  }

  static uint32_t ZN_CALL OnRow(const uint8_t*, ZnUserValue self, ZnUserValue) {
    ++reinterpret_cast<Host*>(self)->outputCalls;
    return 0;
  }
  static uint32_t ZN_CALL OnUnitEnd(uint32_t, uint32_t, ZnUserValue self, ZnUserValue) {
    ++reinterpret_cast<Host*>(self)->outputCalls;
    return 0;
  }
  static uint32_t ZN_CALL OnSectionKind(uint32_t, uint32_t, uint32_t, ZnUserValue self,
                                        ZnUserValue) {
    ++reinterpret_cast<Host*>(self)->outputCalls;
    return 0;
  }

  const ZnRoutineTable& rtns;
  support::MemoryStream stream;
  ZnProcRecord* record = nullptr;
  uint8_t save[ZN_SAVE_BLOCK_SIZE] = {};
  int outputCalls = 0;
};

struct Case {
  const Path* path;
  ZnOrderCall call;
  bool checked;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const bool checked : {false, true})
    for (const Path& path : kPaths)
      for (int call = 0; call < ZN_ORDER_CALLS; ++call)
        cases.push_back({&path, static_cast<ZnOrderCall>(call), checked});
  return cases;
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << (c.checked ? "checked, " : "shipped, ") << c.path->name << ", " << kCallNames[c.call];
}

class OrderTable : public testing::TestWithParam<Case> {};

TEST_P(OrderTable, TheModuleDoesWhatTheTableSays) {
  const Case& c = GetParam();
  const hostlib::Module& module = Build(c.checked);
  ASSERT_TRUE(module.Loaded()) << module.Error();
  testing::internal::CaptureStderr();
  Host host(module, *c.path);
  ASSERT_EQ(testing::internal::GetCapturedStderr(), "") << "reaching the state";
  ASSERT_EQ(host.record->data.state, c.path->state) << "the path reaches another state";

  const ZnOrderStep step = ZnOrderStepOf(static_cast<uint8_t>(c.path->state), c.call);
  const ZnOrderRule rule = c.checked ? ZnOrderBroken(static_cast<uint8_t>(c.path->state), c.call,
                                                     c.path->localUp, c.path->marked)
                                     : ZN_RULE_NONE;
  const bool runs = step.runs && rule == ZN_RULE_NONE;
  const uint32_t streamCallsBefore = host.StreamCalls();

  testing::internal::CaptureStderr();
  const ZnStatus answer = host.Make(c.call);
  const std::string line = testing::internal::GetCapturedStderr();

  if (rule != ZN_RULE_NONE) {
    EXPECT_EQ(line.rfind(std::string("znwbmp: ") + kCallNames[c.call] + ": ", 0), 0u) << line;
    EXPECT_NE(line.find(RuleWords(rule)), std::string::npos) << line;
  } else {
    EXPECT_EQ(line, "");
  }
  if (!runs) {
    // Set-up's seek to 0 comes before its refusal, and only the table's own refusal has it.
    const bool seeksFirst = c.call == ZN_ORDER_STREAM_SECTION && rule == ZN_RULE_NONE;
    EXPECT_EQ(answer, ZN_STATUS_BAD_FORMAT);
    EXPECT_EQ(host.StreamCalls(), streamCallsBefore + (seeksFirst ? 1u : 0u));
    EXPECT_EQ(host.outputCalls, 0);
  }
  const ZnDocumentState after =
      runs ? ZnOrderNext(static_cast<uint8_t>(c.path->state), c.call, answer) : c.path->state;
  if (host.record != nullptr) {
    EXPECT_EQ(host.record->data.state, after);
  }
  // The running calls answer as the path's file has them: refused where it is.
  const std::string pathName = c.path->name;
  if (runs && c.call == ZN_ORDER_STREAM_OPEN) {
    EXPECT_EQ(answer, pathName == "RefusedOpen" ? ZN_STATUS_BAD_FORMAT : ZN_STATUS_OK);
  }
  if (runs && c.call == ZN_ORDER_STREAM_SECTION) {
    EXPECT_EQ(answer, pathName == "RefusedSetUp" ? ZN_STATUS_BAD_FORMAT : ZN_STATUS_OK);
  }
  if (runs && c.call == ZN_ORDER_STREAM_READ) {
    EXPECT_EQ(answer, ZN_STATUS_OK);
    // Two rows and their ends, or after the end EndOfDocument alone.
    EXPECT_EQ(host.outputCalls, pathName == "Ended" ? 1 : 4);
  }
  // A record the table says holds its row buffer does, and only that one.
  if (host.record != nullptr) {
    EXPECT_EQ(host.record->data.rowBuffer != nullptr, after == ZN_DOCUMENT_SET_UP);
  }
}

INSTANTIATE_TEST_SUITE_P(EachStateAndCall, OrderTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                           std::string name = param.param.checked ? "Checked_" : "Shipped_";
                           name += param.param.path->name;
                           name += "_";
                           name += kCallNames[param.param.call] + 2;
                           return name;
                         });

}  // namespace
