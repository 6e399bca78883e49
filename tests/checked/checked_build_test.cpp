// The checked build of the module catches each breach of the host's side of the contract with a
// line of its own on standard error and refuses the call; in the documented order it draws no
// line and behaves as the shipped module does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostlib/module.h"
#include "tests/support/memory_stream.h"
#include "wbmp/encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The module is loaded on the first call and kept for the rest of the run. The language makes that
// first initialisation happen once even when several threads arrive together, as they may in the
// thread test below. A failed load is not reported here; the first test asserts Loaded().
const hostlib::Module& CheckedModule() {
  static const hostlib::Module module(hostlib::ProgramDirectory() +
                                      hostlib::CheckedModuleFileName());
  return module;
}

// The raster bytes follow the pattern i * 7 + 1, cut to eight bits, so neighbouring rows differ.
// Image(8, 3) is a header of 4 bytes and then the rows 1, 8 and 15, one byte each.
Bytes Image(uint32_t width, uint32_t height) {
  const wbmp::EncodedBytes header = wbmp::EncodeHeader(width, height);
  Bytes file(header.View().begin(), header.View().end());
  for (uint32_t i = 0; i < wbmp::ImageBytes(width, height); ++i)
    file.push_back(static_cast<uint8_t>(i * 7 + 1));
  return file;
}

// A host of the plainest kind, whose output routines can run a misdeed of the test's choosing.
struct Host {
  // The record is given this Host's address as its first user value, and the static output
  // routines find their way back through it. A Host must therefore stay where it was constructed
  // for as long as its record lives.
  explicit Host(Bytes file) : stream(std::move(file)) {
    record = Rtns().allocProc();
    uint32_t word = 0;
    Rtns().localUp(0, &word, record);
    Rtns().setUser(reinterpret_cast<ZnUserValue>(this), 0, record);
    Rtns().setSoRtn(ZN_OUT_ROW, reinterpret_cast<ZnRoutine>(&OnRow), record);
    Rtns().setSoRtn(ZN_OUT_UNIT_END, reinterpret_cast<ZnRoutine>(&OnUnitEnd), record);
  }
  // In the breach table this runs while standard error is still captured, so the close and the
  // free must draw no line of their own, even after a refused open. It also frees the record whose
  // free was refused inside OutRow.
  ~Host() {
    if (record == nullptr) return;
    Rtns().streamClose(stream.Stream(), record);
    Rtns().freeProc(record);
  }
  static const ZnRoutineTable& Rtns() { return CheckedModule().Routines(); }

  ZnStatus Open() {
    ZnFileInfo info;
    return Rtns().streamOpen(stream.Stream(), 0, 0, &info, record);
  }
  ZnStatus Section() { return Rtns().streamSection(stream.Stream(), record); }
  ZnStatus Read() { return Rtns().streamRead(stream.Stream(), record); }
  ZnStatus Seek() { return Rtns().streamSeek(stream.Stream(), record); }

  static uint32_t ZN_CALL OnRow(const uint8_t*, ZnUserValue self, ZnUserValue) {
    Host& host = *reinterpret_cast<Host*>(self);
    ++host.rows;
    // The exchange empties duringRow before the call, so a misdeed runs on one row and the rows
    // after it arrive undisturbed. The old function lives on in a temporary until the call
    // returns.
    if (host.duringRow) std::exchange(host.duringRow, nullptr)(host);
    return 0;
  }
  static uint32_t ZN_CALL OnUnitEnd(uint32_t kind, uint32_t, ZnUserValue self, ZnUserValue) {
    Host& host = *reinterpret_cast<Host*>(self);
    // End-of-row calls arrive here too and are not counted. Answering 0 lets a single ZnStreamRead
    // run on to the end of the document.
    if (kind == ZN_END_OF_DOCUMENT) ++host.ends;
    return 0;
  }

  support::MemoryStream stream;
  ZnProcRecord* record = nullptr;
  // Set after set-up and before Read; it runs once, on the next row delivered, while ZnStreamRead
  // is still active on this record.
  std::function<void(Host&)> duringRow;
  int rows = 0;
  int ends = 0;
};

const char* const kNotLive =
    "the record is not live (freed by ZnFreeProc, or never answered by "
    "ZnAllocProc)";
const char* const kSeekUnrestored =
    "no ZnSetData since the last ZnStreamOpen or ZnStreamSection (the seek would go to where "
    "set-up left the save block, the header's width, and rows would be read from there)";
const char* const kDuringRead =
    "called while ZnStreamRead runs on the same record (from an output or stream routine)";

// The misdeed hands its answer out through a parameter because ASSERT_EQ can stand only in a
// function that returns void. The line is compared with all of standard error, so a second line
// fails the test as surely as a missing one.
struct Breach {
  const char* name;
  std::function<void(ZnStatus& answer)> misdeed;
  ZnStatus expectedAnswer;  // of the refused call, where it answers a status
  std::string line;
};

std::vector<Breach> Breaches() {
  const ZnRoutineTable& rtns = Host::Rtns();
  return {
      {"a stream routine before ZnLocalUp",
       [&rtns](ZnStatus& answer) {
         // Host calls ZnLocalUp in its constructor, so this breach needs a bare record. The read
         // count of 0 shows the refusal came before the type byte was touched, and freeing such a
         // record must draw no line.
         support::MemoryStream stream(Image(8, 1));
         ZnProcRecord* record = rtns.allocProc();
         ZnFileInfo info;
         answer = rtns.streamOpen(stream.Stream(), 0, 0, &info, record);
         EXPECT_EQ(stream.CallCount(support::StreamOp::Read), 0u);
         rtns.freeProc(record);
       },
       ZN_STATUS_BAD_FORMAT,
       "znwbmp: ZnStreamOpen: the record's output routines were never set up (ZnLocalUp not "
       "called)\n"},
      {"a read before any accepted set-up",
       [](ZnStatus& answer) {
         Host host(Image(8, 2));
         ASSERT_EQ(host.Open(), ZN_STATUS_OK);
         answer = host.Read();
         EXPECT_EQ(host.rows, 0);
       },
       ZN_STATUS_BAD_FORMAT,
       "znwbmp: ZnStreamRead: no section is set up on the record (ZnStreamSection has not "
       "answered StatusOk since the last ZnStreamOpen or ZnStreamClose)\n"},
      {"a close from inside OutRow",
       [](ZnStatus& answer) {
         Host host(Image(8, 3));
         ASSERT_EQ(host.Open(), ZN_STATUS_OK);
         ASSERT_EQ(host.Section(), ZN_STATUS_OK);
         host.duringRow = [&answer](Host& h) {
           answer = Host::Rtns().streamClose(h.stream.Stream(), h.record);
         };
         EXPECT_EQ(host.Read(), ZN_STATUS_OK);
         EXPECT_EQ(host.rows, 3);  // the refused close left the buffer in place
         // The read in progress is not harmed by the refusal: it still answers ZN_STATUS_OK,
         // delivers rows 2 and 3 and reports the end of the document once.
         EXPECT_EQ(host.ends, 1);
       },
       ZN_STATUS_BAD_FORMAT, std::string("znwbmp: ZnStreamClose: ") + kDuringRead + "\n"},
      {"an open from inside OutRow",
       [](ZnStatus& answer) {
         Host host(Image(8, 2));
         ASSERT_EQ(host.Open(), ZN_STATUS_OK);
         ASSERT_EQ(host.Section(), ZN_STATUS_OK);
         host.duringRow = [&answer](Host& h) { answer = h.Open(); };
         EXPECT_EQ(host.Read(), ZN_STATUS_OK);
         EXPECT_EQ(host.rows, 2);
       },
       ZN_STATUS_BAD_FORMAT, std::string("znwbmp: ZnStreamOpen: ") + kDuringRead + "\n"},
      {"a free from inside OutRow",
       [](ZnStatus& answer) {
         Host host(Image(8, 2));
         ASSERT_EQ(host.Open(), ZN_STATUS_OK);
         ASSERT_EQ(host.Section(), ZN_STATUS_OK);
         host.duringRow = [](Host& h) { Host::Rtns().freeProc(h.record); };
         EXPECT_EQ(host.Read(), ZN_STATUS_OK);
         EXPECT_EQ(host.rows, 2);
         // ZnFreeProc answers no status, so this value merely satisfies the table. The evidence is
         // the line, together with both rows arriving from a record that is still live.
         answer = ZN_STATUS_OK;
       },
       ZN_STATUS_OK, std::string("znwbmp: ZnFreeProc: ") + kDuringRead + "\n"},
      {"a call on a freed record",
       [&rtns](ZnStatus& answer) {
         ZnProcRecord* record = rtns.allocProc();
         rtns.freeProc(record);
         support::MemoryStream stream(Image(8, 1));
         answer = rtns.streamSection(stream.Stream(), record);
         // Set-up begins with a seek to 0, so a count of 0 shows that it never started.
         EXPECT_EQ(stream.CallCount(support::StreamOp::Seek), 0u);
       },
       ZN_STATUS_BAD_FORMAT, std::string("znwbmp: ZnStreamSection: ") + kNotLive + "\n"},
      {"a seek with no ZnSetData since the open",
       [](ZnStatus& answer) {
         Host host(Image(8, 3));
         ASSERT_EQ(host.Open(), ZN_STATUS_OK);
         ASSERT_EQ(host.Section(), ZN_STATUS_OK);
         // Set-up makes seeks of its own, so the count is taken after it and compared, not
         // expected to be 0.
         const uint32_t seeks = host.stream.CallCount(support::StreamOp::Seek);
         answer = host.Seek();
         EXPECT_EQ(host.stream.CallCount(support::StreamOp::Seek), seeks);
       },
       ZN_STATUS_BAD_FORMAT, std::string("znwbmp: ZnStreamSeek: ") + kSeekUnrestored + "\n"},
      {"a ZnSetData before the set-up, then a seek",
       [](ZnStatus& answer) {
         Host host(Image(8, 3));
         ASSERT_EQ(host.Open(), ZN_STATUS_OK);
         uint8_t save[ZN_SAVE_BLOCK_SIZE] = {};
         // Set-up cancels the effect of this restore: the block must be set after the last open or
         // set-up to count. Had the seek been let through, the stream would stand at 2, the width,
         // and not at 4.
         Host::Rtns().setData(save, host.record);
         ASSERT_EQ(host.Section(), ZN_STATUS_OK);  // leaves the save block at the width, byte 2
         answer = host.Seek();
         EXPECT_EQ(host.stream.Position(), 4u);  // the first row, where set-up left the stream
       },
       ZN_STATUS_BAD_FORMAT, std::string("znwbmp: ZnStreamSeek: ") + kSeekUnrestored + "\n"},
      {"an open with a null fileInfo",
       [&rtns](ZnStatus& answer) {
         Host host(Image(8, 1));
         answer = rtns.streamOpen(host.stream.Stream(), 0, 0, nullptr, host.record);
         EXPECT_EQ(host.stream.CallCount(support::StreamOp::Read), 0u);
         // The line must still match exactly, so this second refusal has to be silent: set-up on
         // an unopened record is refused with a status and no line.
         EXPECT_EQ(host.Section(), ZN_STATUS_BAD_FORMAT);  // nothing was opened
       },
       ZN_STATUS_BAD_FORMAT,
       "znwbmp: ZnStreamOpen: fileInfo is null (pass the address of a ZnFileInfo, which an "
       "accepted open fills)\n"},
      {"an open on a stream that does not stand at 0",
       [](ZnStatus& answer) {
         Host host(Image(8, 1));
         host.stream.SetPosition(3);
         answer = host.Open();
         EXPECT_EQ(host.stream.CallCount(support::StreamOp::Read), 0u);
         // The one tell is how the position 3 in the line was learned; the refusal follows before
         // any read.
         EXPECT_EQ(host.stream.CallCount(support::StreamOp::Tell), 1u);
       },
       ZN_STATUS_BAD_FORMAT,
       "znwbmp: ZnStreamOpen: the stream stands at 3, not at its start (place it at 0 before "
       "ZnStreamOpen, which reads the type byte where the stream stands)\n"},
      {"a record the module never made",
       [&rtns](ZnStatus& answer) {
         // Zeroed storage that ZnAllocProc never answered, passed off as a record. ZnSetUser has
         // no status to give, so the line alone shows the refusal.
         alignas(16) static unsigned char notARecord[4096] = {};
         rtns.setUser(1, 2, reinterpret_cast<ZnProcRecord*>(notARecord));
         answer = ZN_STATUS_OK;
       },
       ZN_STATUS_OK, std::string("znwbmp: ZnSetUser: ") + kNotLive + "\n"},
  };
}

TEST(CheckedBuild, EachBreachDrawsItsLineAndIsRefused) {
  ASSERT_TRUE(CheckedModule().Loaded()) << CheckedModule().Error();
  for (const Breach& breach : Breaches()) {
    SCOPED_TRACE(breach.name);
    // No breach expects 99, so a misdeed that returns early from a failed ASSERT_EQ, leaving the
    // answer unset, fails the comparison below as well.
    ZnStatus answer = 99;
    testing::internal::CaptureStderr();
    breach.misdeed(answer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), breach.line);
    EXPECT_EQ(answer, breach.expectedAnswer);
  }
}

// A save point restored with ZnSetData before the seek, on the same record or on a record opened
// afresh, draws no line; nor does an open whose stream cannot tell where it stands (its tell
// fails, or there is none), which the checked build takes as standing at 0.
TEST(CheckedBuild, RestoresAndStreamsWithoutATellDrawNoLine) {
  testing::internal::CaptureStderr();
  Host host(Image(8, 4));
  ASSERT_EQ(host.Open(), ZN_STATUS_OK);
  ASSERT_EQ(host.Section(), ZN_STATUS_OK);
  uint8_t save[ZN_SAVE_BLOCK_SIZE];
  // The tell must come before ZnGetData. Set-up leaves the save block at the header's width, and
  // the tell moves it to the first row, which is what the later seeks return to.
  Host::Rtns().streamTell(host.stream.Stream(), host.record);
  Host::Rtns().getData(save, host.record);
  EXPECT_EQ(host.Read(), ZN_STATUS_OK);
  Host::Rtns().setData(save, host.record);
  EXPECT_EQ(host.Seek(), ZN_STATUS_OK);
  EXPECT_EQ(host.Read(), ZN_STATUS_OK);
  EXPECT_EQ(host.Seek(), ZN_STATUS_OK);  // again: the restored save point still stands

  Host fresh(Image(8, 4));
  // The fault falls on the first tell, the one the open makes to learn where the stream stands.
  fresh.stream.AddFault({support::StreamOp::Tell, 1, false});
  ASSERT_EQ(fresh.Open(), ZN_STATUS_OK);
  ASSERT_EQ(fresh.Section(), ZN_STATUS_OK);
  // The save point was taken on another record. It fits here because both streams hold the same 8
  // x 4 image, so the position means the same row.
  Host::Rtns().setData(save, fresh.record);
  EXPECT_EQ(fresh.Seek(), ZN_STATUS_OK);
  EXPECT_EQ(fresh.Read(), ZN_STATUS_OK);

  Host tellless(Image(8, 1));
  tellless.stream.Stream()->tell = nullptr;
  EXPECT_EQ(tellless.Open(), ZN_STATUS_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Two full reads of four rows; the second seek on this host is not followed by a read.
  EXPECT_EQ(host.rows, 8);
  EXPECT_EQ(fresh.rows, 4);
}

TEST(CheckedBuild, AnotherRecordMayBeDecodedFromInsideAnOutputRoutine) {
  Host outer(Image(16, 3));
  int innerRows = 0;
  ASSERT_EQ(outer.Open(), ZN_STATUS_OK);
  ASSERT_EQ(outer.Section(), ZN_STATUS_OK);
  // The rule against calls during a read holds for one record, not for the whole module. This runs
  // on the outer document's first row and decodes four inner rows before the outer read goes on to
  // its second.
  outer.duringRow = [&innerRows](Host&) {
    Host inner(Image(9, 4));
    ASSERT_EQ(inner.Open(), ZN_STATUS_OK);
    ASSERT_EQ(inner.Section(), ZN_STATUS_OK);
    EXPECT_EQ(inner.Read(), ZN_STATUS_OK);
    innerRows = inner.rows;
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(outer.Read(), ZN_STATUS_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(outer.rows, 3);
  EXPECT_EQ(innerRows, 4);
}

// Sixteen threads, each decoding its own documents in the documented order: no line, and every
// row arrives (run under ThreadSanitizer by the test command).
TEST(CheckedBuild, ThreadsInTheDocumentedOrderDrawNoLine) {
  testing::internal::CaptureStderr();
  std::vector<int> rows(16, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < rows.size(); ++t)
    threads.emplace_back([&rows, t] {
      for (int round = 0; round < 40; ++round) {
        Host host(Image(static_cast<uint32_t>(1 + t * 13), static_cast<uint32_t>(1 + round % 7)));
        if (host.Open() != ZN_STATUS_OK || host.Section() != ZN_STATUS_OK) return;
        host.Read();
        // Each thread writes its own element of a vector sized before the threads start, so no
        // lock is needed. A refused open or set-up returns early and leaves the total short.
        rows[t] += host.rows;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Heights run from 1 to 7 in turn, 28 rows a cycle. Forty rounds make 5 whole cycles, 140 rows,
  // and the last five rounds add 1 to 5, so 155 in all.
  for (int count : rows) EXPECT_EQ(count, 40 / 7 * 28 + 1 + 2 + 3 + 4 + 5);
}

TEST(CheckedBuildDeathTest, AbortsOnTheFirstBreachWhenAsked) {
  // In this style the child process runs the test afresh, so the variable is set before the module
  // is first loaded there, and neither it nor the abort reaches the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        setenv("ZNWBMP_CHECKED_ABORT", "1", 1);
        Host host(Image(8, 1));
        host.Read();
      },
      "znwbmp: ZnStreamRead: no section is set up on the record");
}

}  // namespace
