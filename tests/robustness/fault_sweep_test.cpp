// Every read, seek and tell of a whole host session fails or comes up short, one position at a
// time, and the session's outcome is checked against what a failing stream is documented to
// cause: a header that cannot be read is refused, a cut row is completed with white, a failed
// tell or seek shows in the save point and in ZnStreamSeek's answer, and nothing leaks.
#include <algorithm>
#include <array>
#include <cstring>

#include "probed_document.h"

namespace zntest {
namespace {

using hostlib::CallKind;
using support::Fault;
using support::StreamOp;

// The host session, in stages; a stream call belongs to the stage that made it.
enum class Stage { Open, Section, FirstRead, Tell, RestOfPass, Restore, SecondPass, Count };

constexpr ZnStatus kNotCalled = 99;
constexpr std::array<StreamOp, 3> kOps = {StreamOp::Read, StreamOp::Seek, StreamOp::Tell};

struct Outcome {
  ZnStatus open = kNotCalled;
  ZnStatus section = kNotCalled;
  ZnStatus readWithoutSection = kNotCalled;
  ZnStatus tell = kNotCalled;
  ZnStatus seek = kNotCalled;
  bool fileInfoFilled = false;
  bool fileInfoUntouched = false;
  int sectionOutputs = 0;
  uint32_t savedPosition = 0;
  std::vector<Bytes> firstPass;
  std::vector<Bytes> secondPass;
  int firstPassEnds = 0;
  int secondPassEnds = 0;
  uint32_t callsBefore[static_cast<int>(Stage::Count) + 1][3] = {};

  // The stage that made call `number` (from 1) of `op`.
  Stage StageOf(StreamOp op, uint32_t number) const {
    int stage = 0;
    while (stage + 1 < static_cast<int>(Stage::Count) &&
           callsBefore[stage + 1][static_cast<int>(op)] < number)
      ++stage;
    return static_cast<Stage>(stage);
  }
  uint32_t Calls(StreamOp op) const {
    return callsBefore[static_cast<int>(Stage::Count)][static_cast<int>(op)];
  }
};

int CountOutputs(const std::vector<hostlib::Call>& calls, std::size_t from) {
  int outputs = 0;
  for (std::size_t i = from; i < calls.size(); ++i)
    if (calls[i].kind != CallKind::Read && calls[i].kind != CallKind::Seek &&
        calls[i].kind != CallKind::Tell)
      ++outputs;
  return outputs;
}

// Rows and EndOfDocument notices logged from call `from` on.
void CollectRows(const std::vector<hostlib::Call>& calls, std::size_t from,
                 std::vector<Bytes>& rows, int& ends) {
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i].kind == CallKind::OutRow) rows.push_back(calls[i].bytes);
    if (calls[i].kind == CallKind::OutUnitEnd && calls[i].args[0] == ZN_END_OF_DOCUMENT) ++ends;
  }
}

// Each row holds exactly what the reads before it delivered, then white: replays the stream's
// position through the logged seeks and reads. A read right after a short one that asks for the
// rest of the row continues that row.
void ExpectRowsAreWhatTheStreamDelivered(const Bytes& file,
                                         const std::vector<hostlib::Call>& calls) {
  std::size_t position = 0;
  Bytes expected;
  std::size_t filled = 0;
  uint32_t rowLacks = 0;  // bytes the row still lacked after the previous call, if a read
  for (const hostlib::Call& call : calls) {
    if (call.kind == CallKind::Seek && call.answer == 0) position = call.args[1];
    if (call.kind == CallKind::Read) {
      const uint32_t count = call.args[0];
      const uint32_t got = call.args[1];
      if (rowLacks == 0 || count != rowLacks) {
        expected.assign(count, 0xFF);
        filled = 0;
      }
      for (uint32_t i = 0; i < got; ++i) expected[filled + i] = file.at(position + i);
      position += got;
      filled += got;
      rowLacks = got == 0 ? 0 : static_cast<uint32_t>(expected.size() - filled);
      continue;
    }
    rowLacks = 0;
    if (call.kind == CallKind::OutRow) {
      EXPECT_EQ(call.bytes, expected);
    }
  }
}

Outcome RunSession(const Bytes& file, const std::vector<Fault>& faults) {
  ProbedDocument doc(file);
  for (const Fault& fault : faults) doc.Memory().AddFault(fault);
  doc.Driver().endOfRowAnswer = [](uint32_t row) { return row == 1 ? 1u : 0u; };
  const auto& calls = doc.Log().Calls();
  Outcome out;
  auto enter = [&](Stage stage) {
    for (StreamOp op : kOps)
      out.callsBefore[static_cast<int>(stage)][static_cast<int>(op)] = doc.Memory().CallCount(op);
  };
  auto expectOnlyTheRecordHeld = [&] {
    EXPECT_EQ(doc.Locks(), 1);
    EXPECT_EQ(doc.Blocks(), out.section == ZN_STATUS_OK ? 2u : 1u);
  };

  enter(Stage::Open);
  struct {
    ZnFileInfo info;
    uint8_t beyond[8];
  } host;
  std::memset(&host, 0xA5, sizeof host);
  out.open = doc.Open(&host.info);
  const auto* raw = reinterpret_cast<const uint8_t*>(&host);
  out.fileInfoUntouched = std::all_of(raw, raw + sizeof host, [](uint8_t b) { return b == 0xA5; });
  out.fileInfoFilled =
      host.info.fileKind == ZN_FILE_KIND && host.info.fileFlags == ZN_FILE_FLAGS &&
      std::memcmp(host.info.formatName, "Wireless Bitmap", 16) == 0 &&
      std::all_of(host.beyond, host.beyond + 8, [](uint8_t b) { return b == 0xA5; });
  EXPECT_TRUE(out.open == ZN_STATUS_OK ? out.fileInfoFilled : out.fileInfoUntouched);
  expectOnlyTheRecordHeld();

  if (out.open == ZN_STATUS_OK) {
    enter(Stage::Section);
    const std::size_t sectionStart = calls.size();
    out.section = doc.Section();
    out.sectionOutputs = CountOutputs(calls, sectionStart);
    expectOnlyTheRecordHeld();
    if (out.section != ZN_STATUS_OK) {
      const std::size_t before = calls.size();
      out.readWithoutSection = doc.Read();
      EXPECT_EQ(calls.size(), before);
    } else {
      enter(Stage::FirstRead);
      const std::size_t passStart = calls.size();
      EXPECT_EQ(doc.Read(), ZN_STATUS_OK);
      const bool ended =
          calls.back().kind == CallKind::OutUnitEnd && calls.back().args[0] == ZN_END_OF_DOCUMENT;
      expectOnlyTheRecordHeld();
      enter(Stage::Tell);
      out.tell = doc.Tell();
      uint8_t saved[ZN_SAVE_BLOCK_SIZE];
      doc.Rtns().getData(saved, doc.Record());
      std::memcpy(&out.savedPosition, saved, sizeof out.savedPosition);
      enter(Stage::RestOfPass);
      if (!ended) {
        EXPECT_EQ(doc.ReadToEnd(), ZN_STATUS_OK);
      }
      CollectRows(calls, passStart, out.firstPass, out.firstPassEnds);
      expectOnlyTheRecordHeld();
      enter(Stage::Restore);
      doc.Rtns().setData(saved, doc.Record());
      out.seek = doc.Seek();
      enter(Stage::SecondPass);
      const std::size_t secondStart = calls.size();
      EXPECT_EQ(doc.ReadToEnd(), ZN_STATUS_OK);
      CollectRows(calls, secondStart, out.secondPass, out.secondPassEnds);
      expectOnlyTheRecordHeld();
    }
  }
  enter(Stage::Count);
  ExpectRowsAreWhatTheStreamDelivered(file, calls);
  EXPECT_EQ(doc.RowsOutsideBuffer(), 0);
  EXPECT_EQ(doc.Close(), ZN_STATUS_OK);
  EXPECT_EQ(doc.Blocks(), 1u);
  doc.Free();
  EXPECT_EQ(doc.Blocks(), 0u);
  EXPECT_EQ(doc.Locks(), 0);
  return out;
}

bool AllWhite(const std::vector<Bytes>& rows) {
  for (const Bytes& row : rows)
    for (uint8_t byte : row)
      if (byte != 0xFF) return false;
  return true;
}

// Rows read before read call `call` are as without the fault, the rows from it on are white.
void ExpectWhiteFromRead(const Outcome& got, const Outcome& clean, uint32_t call) {
  auto expectPass = [&](const std::vector<Bytes>& rows, const std::vector<Bytes>& cleanRows,
                        Stage stage) {
    const uint32_t firstRead = clean.callsBefore[static_cast<int>(stage)][0] + 1;
    for (std::size_t row = 0; row < rows.size() && row < cleanRows.size(); ++row) {
      if (firstRead + row < call) {
        EXPECT_EQ(rows[row], cleanRows[row]) << "row " << row;
      } else {
        EXPECT_TRUE(AllWhite({rows[row]})) << "row " << row;
      }
    }
  };
  expectPass(got.firstPass, clean.firstPass, Stage::FirstRead);
  expectPass(got.secondPass, clean.secondPass, Stage::SecondPass);
}

// The whole session went as without the fault.
void ExpectAsClean(const Outcome& got, const Outcome& clean) {
  EXPECT_EQ(got.open, clean.open);
  EXPECT_EQ(got.section, clean.section);
  EXPECT_EQ(got.seek, clean.seek);
  EXPECT_EQ(got.savedPosition, clean.savedPosition);
  EXPECT_EQ(got.firstPass, clean.firstPass);
  EXPECT_EQ(got.secondPass, clean.secondPass);
}

// The rows still arrive, as many per pass as without the fault, each pass closed by one
// EndOfDocument.
void ExpectEveryRowDelivered(const Outcome& got, const Outcome& clean) {
  EXPECT_EQ(got.section, ZN_STATUS_OK);
  EXPECT_EQ(got.firstPass.size(), clean.firstPass.size());
  EXPECT_EQ(got.secondPass.size(), clean.secondPass.size());
  EXPECT_EQ(got.firstPassEnds, 1);
  EXPECT_EQ(got.secondPassEnds, 1);
}

void ExpectHeaderRefused(const Outcome& got, Stage stage) {
  if (stage == Stage::Open) {
    EXPECT_EQ(got.open, ZN_STATUS_BAD_FORMAT);
    EXPECT_TRUE(got.fileInfoUntouched);
    EXPECT_EQ(got.section, kNotCalled);
  } else {
    EXPECT_EQ(got.section, ZN_STATUS_BAD_FORMAT);
    EXPECT_EQ(got.sectionOutputs, 0);
    EXPECT_EQ(got.readWithoutSection, ZN_STATUS_BAD_FORMAT);
  }
}

TEST(FaultSweep, EachStreamCallFailsOrComesUpShortOnce) {
  for (const SweepFile& file : SweepFiles()) {
    const Outcome clean = RunSession(file.bytes, {});
    ASSERT_EQ(clean.section, ZN_STATUS_OK) << file.name;
    ASSERT_EQ(clean.seek, ZN_STATUS_OK) << file.name;
    for (StreamOp op : kOps) {
      std::vector<Fault> variants = {{.op = op, .effect = Fault::Effect::Fail}};
      if (op == StreamOp::Read) {
        variants.push_back({.op = op, .effect = Fault::Effect::Short, .bytes = 0});
        variants.push_back({.op = op, .effect = Fault::Effect::Short, .bytes = 1});
      }
      for (Fault fault : variants) {
        for (uint32_t call = 1; call <= clean.Calls(op); ++call) {
          fault.atCall = call;
          const Stage stage = clean.StageOf(op, call);
          SCOPED_TRACE(testing::Message()
                       << file.name << ": op " << static_cast<int>(op) << " effect "
                       << static_cast<int>(fault.effect) << " bytes " << fault.bytes << " call "
                       << call << " stage " << static_cast<int>(stage));
          const Outcome got = RunSession(file.bytes, {fault});
          const bool nothingDelivered = fault.effect == Fault::Effect::Fail || fault.bytes == 0;
          switch (op) {
            case StreamOp::Read:
              if (stage == Stage::Open || stage == Stage::Section) {
                // Header reads ask for one byte: a short read of one is no fault at all.
                if (nothingDelivered)
                  ExpectHeaderRefused(got, stage);
                else
                  ExpectAsClean(got, clean);
              } else if (nothingDelivered) {
                ExpectEveryRowDelivered(got, clean);
                if (stage == Stage::SecondPass) {
                  EXPECT_EQ(got.firstPass, clean.firstPass);
                }
              } else {
                // A row handed over in two pieces is read whole.
                ExpectAsClean(got, clean);
                ExpectEveryRowDelivered(got, clean);
              }
              break;
            case StreamOp::Seek:
              if (stage == Stage::Open) {
                // The scan then starts after the type byte; if it still accepts, the section
                // seeks for itself and nothing else changes.
                if (got.open == ZN_STATUS_OK)
                  ExpectAsClean(got, clean);
                else
                  EXPECT_TRUE(got.fileInfoUntouched);
              } else if (stage == Stage::Section &&
                         call == clean.callsBefore[static_cast<int>(Stage::Section)][1] + 1) {
                ExpectAsClean(got, clean);  // the seek to 0; the one to the width follows
              } else if (stage == Stage::Section) {
                // The width is then read from byte 0, the type byte: a width of 0 is refused.
                ExpectHeaderRefused(got, stage);
              } else {
                ASSERT_EQ(stage, Stage::Restore);
                EXPECT_EQ(got.seek, ZN_STATUS_SEEK_FAILED);
                ExpectEveryRowDelivered(got, clean);
                EXPECT_EQ(got.firstPass, clean.firstPass);
                EXPECT_TRUE(AllWhite(got.secondPass));  // read on from the end of the file
              }
              break;
            case StreamOp::Tell:
              ASSERT_EQ(stage, Stage::Tell);
              EXPECT_EQ(got.tell, ZN_STATUS_OK);
              EXPECT_EQ(got.savedPosition, 0xFFFFFFFFu);
              EXPECT_EQ(got.seek, ZN_STATUS_OK);  // this host seeks anywhere it is asked
              ExpectEveryRowDelivered(got, clean);
              EXPECT_TRUE(AllWhite(got.secondPass));
              break;
          }
        }
      }
    }
  }
}

TEST(FaultSweep, EachStreamOperationFailsFromOneCallOn) {
  for (const SweepFile& file : SweepFiles()) {
    const Outcome clean = RunSession(file.bytes, {});
    for (StreamOp op : kOps) {
      for (uint32_t call = 1; call <= clean.Calls(op); ++call) {
        const Stage stage = clean.StageOf(op, call);
        SCOPED_TRACE(testing::Message()
                     << file.name << ": op " << static_cast<int>(op) << " from call " << call);
        const Outcome got =
            RunSession(file.bytes, {{.op = op, .atCall = call, .fromThenOn = true}});
        if (op == StreamOp::Read && (stage == Stage::Open || stage == Stage::Section)) {
          ExpectHeaderRefused(got, stage);
        } else if (op == StreamOp::Read) {
          ExpectEveryRowDelivered(got, clean);
          ExpectWhiteFromRead(got, clean, call);
        } else if (op == StreamOp::Tell || stage == Stage::Restore) {
          EXPECT_EQ(got.seek, op == StreamOp::Tell ? ZN_STATUS_OK : ZN_STATUS_SEEK_FAILED);
          ExpectEveryRowDelivered(got, clean);
          EXPECT_TRUE(AllWhite(got.secondPass));
        }
        // Seeks failing from the open or the section on leave the header to wherever the
        // stream stands; RunSession's own checks (no leak, rows inside the buffer and equal to
        // what the stream delivered) are what holds there.
      }
    }
  }
}

}  // namespace
}  // namespace zntest
