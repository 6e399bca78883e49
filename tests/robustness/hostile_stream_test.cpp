// Host streams that answer what no well-behaved stream does: reads that write the destination
// while reporting nothing, reads that report more than was asked (and more than 16 bits hold),
// tells that succeed with positions that make no sense. The module goes by the count alone, at
// most what it asked for; after an absurd position it reads on with what the stream delivers from
// there. The probe module shows that every row lies in the locked row buffer, that nothing past
// the row is written and that nothing is left held.
#include <algorithm>
#include <cstring>

#include "hostile_stream.h"
#include "probed_document.h"
#include "wbmp/header.h"

namespace zntest {
namespace {

// The record's calls made by hand over the hostile stream: the decoder drives only the
// document's own stream. Its output routines still hear everything, so the transcript and the
// probe's row checks hold as for any document.
struct Session {
  explicit Session(Bytes file) : doc(std::move(file)), hostile(doc.Memory()) {
    // The row buffer whole, past the row to the stride, as each row is handed over.
    auto check = doc.Driver().rowSink;
    doc.Driver().rowSink = [this, check](const uint8_t* row, uint32_t rowBytes, uint32_t number) {
      check(row, rowBytes, number);
      buffers.emplace_back(row, row + wbmp::RowStride(rowBytes));
    };
  }

  ZnStatus Open(ZnFileInfo* info) {
    return doc.Rtns().streamOpen(hostile.Stream(), 0, 0, info, doc.Record());
  }
  ZnStatus Open() {
    ZnFileInfo info;
    return Open(&info);
  }
  ZnStatus Section() { return doc.Rtns().streamSection(hostile.Stream(), doc.Record()); }
  ZnStatus Read() { return doc.Rtns().streamRead(hostile.Stream(), doc.Record()); }
  ZnStatus Tell() { return doc.Rtns().streamTell(hostile.Stream(), doc.Record()); }
  ZnStatus Seek() { return doc.Rtns().streamSeek(hostile.Stream(), doc.Record()); }

  // The probe's view once the host is back: the record alone locked, and its row buffer held
  // exactly when a set-up was accepted and not closed since.
  void ExpectHeld(uint32_t blocks) const {
    EXPECT_EQ(doc.Locks(), 1);
    EXPECT_EQ(doc.Blocks(), blocks);
    EXPECT_EQ(doc.RowsOutsideBuffer(), 0);
  }
  // Close and free: nothing left.
  void End() {
    EXPECT_EQ(doc.Close(), ZN_STATUS_OK);
    doc.Free();
    EXPECT_EQ(doc.Blocks(), 0u);
    EXPECT_EQ(doc.Locks(), 0);
  }

  ProbedDocument doc;
  HostileStream hostile;
  std::vector<Bytes> buffers;
};

// Expected rows from `position` on: each row the bytes the file holds there, white past its end.
// Alongside, the reads each row costs: one when whole or when nothing is left, two when cut.
std::pair<std::vector<Bytes>, int> RowsFrom(const Bytes& file, uint64_t position, uint32_t rowBytes,
                                            uint32_t rows) {
  std::vector<Bytes> expected;
  int reads = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    Bytes row(rowBytes, 0xFF);
    const uint64_t available = position < file.size() ? file.size() - position : 0;
    const auto taken = static_cast<uint32_t>(std::min<uint64_t>(available, rowBytes));
    if (taken != 0)
      std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(position), taken, row.begin());
    position += taken;
    reads += taken != 0 && taken < rowBytes ? 2 : 1;
    expected.push_back(row);
  }
  return {expected, reads};
}

// Reads of the header: each delivers its one byte, the very byte the file holds there, and then
// reports none. Taking that byte would accept the file; the module must refuse it instead.
TEST(HostileStream, HeaderReadThatWritesTheByteButReportsNoneIsRefused) {
  for (const auto& [name, file] : SweepFiles()) {
    const wbmp::Header header = wbmp::ParseHeader(file).header;
    // The open reads the type byte, then the header from the start: 1 + header.size reads; the
    // set-up reads width and height: header.size - 2 reads.
    const uint32_t openReads = 1 + static_cast<uint32_t>(header.size);
    const uint32_t setUpReads = static_cast<uint32_t>(header.size) - 2;
    for (int32_t answer : {-1, 0, 7}) {
      for (uint32_t target = 1; target <= openReads + setUpReads; ++target) {
        const bool inOpen = target <= openReads;
        SCOPED_TRACE(testing::Message() << name << ": answer " << answer << ", read " << target
                                        << (inOpen ? " of the open" : " of the set-up"));
        Session s(file);
        uint32_t reads = 0;
        s.hostile.afterRead = [&](uint8_t* destination, uint32_t count, uint32_t* countRead,
                                  int32_t) {
          if (++reads != target) return 0;
          EXPECT_EQ(count, 1u);
          EXPECT_EQ(*countRead, 1u);
          // The open's first read takes the type byte; then the open reads from byte 0 and the
          // set-up from byte 2.
          const uint32_t at = reads == 1 ? 0 : inOpen ? reads - 2 : reads - openReads + 1;
          EXPECT_EQ(*destination, file[at]);
          *countRead = 0;
          return answer;
        };
        struct {
          ZnFileInfo info;
          uint8_t beyond[8];
        } host;
        std::memset(&host, 0xA5, sizeof host);
        const ZnStatus open = s.Open(&host.info);
        EXPECT_EQ(open, inOpen ? ZN_STATUS_BAD_FORMAT : ZN_STATUS_OK);
        if (inOpen) {
          const auto* raw = reinterpret_cast<const uint8_t*>(&host);
          EXPECT_TRUE(std::all_of(raw, raw + sizeof host, [](uint8_t b) { return b == 0xA5; }));
        }
        const uint32_t allocations = ProbedDocument::Probe().allocationCount();
        s.doc.TakeLines();
        EXPECT_EQ(s.Section(), ZN_STATUS_BAD_FORMAT);
        const std::vector<std::string> lines = s.doc.TakeLines();
        EXPECT_EQ(ProbedDocument::Probe().allocationCount(), allocations);
        // Refused after the open: the seek to 0 alone. Refused in the set-up: its seeks and
        // reads up to the one that reported nothing, and no output call.
        const std::size_t expectedLines = inOpen ? 1 : 2 + target - openReads;
        EXPECT_EQ(lines.size(), expectedLines);
        for (const std::string& line : lines)
          EXPECT_TRUE(line.starts_with("seek ") || line.starts_with("read ")) << line;
        EXPECT_EQ(s.Read(), ZN_STATUS_BAD_FORMAT);
        EXPECT_TRUE(s.doc.TakeLines().empty());
        s.ExpectHeld(1);
        s.End();
      }
    }
  }
}

// Reads of rows that deliver the row's bytes (all of them, or the rest after a short read) and
// report none, answering failure, success or anything: the row is white from where the reports
// stopped, every later row is read where the stream stands, and no byte past the row changes.
TEST(HostileStream, RowReadThatWritesBytesButReportsNoneLeavesTheRowWhite) {
  for (const auto& [name, file] : SweepFiles()) {
    const wbmp::Header header = wbmp::ParseHeader(file).header;
    const uint32_t rowBytes = wbmp::RowBytes(header.width);
    const std::vector<Bytes> clean = RowsFrom(file, header.size, rowBytes, header.height).first;
    for (int32_t answer : {-1, 0, 7}) {
      for (uint32_t target = 0; target < header.height; ++target) {
        // The whole row reported as none; or its first half delivered by a short read, and the
        // read for the rest reported as none.
        const std::vector<uint32_t> firstReports =
            rowBytes > 1 ? std::vector<uint32_t>{0, rowBytes / 2} : std::vector<uint32_t>{0};
        for (uint32_t reported : firstReports) {
          SCOPED_TRACE(testing::Message() << name << ": answer " << answer << ", row " << target
                                          << ", first " << reported << " bytes reported");
          Session s(file);
          ASSERT_EQ(s.Open(), ZN_STATUS_OK);
          ASSERT_EQ(s.Section(), ZN_STATUS_OK);
          s.doc.Log().Clear();
          uint32_t reads = 0;
          s.hostile.afterRead = [&](uint8_t*, uint32_t count, uint32_t* countRead, int32_t) {
            ++reads;
            const bool first = reads == target + 1;
            const bool rest = reported != 0 && reads == target + 2;
            if (first && reported != 0) {
              // A short read; the memory stream gives back what it delivered beyond.
              s.doc.Memory().SetPosition(s.doc.Memory().Position() - (count - reported));
              *countRead = reported;
              return 0;
            }
            if (!first && !rest) return 0;
            EXPECT_EQ(*countRead, count);  // the bytes are there; the count denies them
            *countRead = 0;
            return answer;
          };
          EXPECT_EQ(s.Read(), ZN_STATUS_OK);
          std::vector<Bytes> expected = clean;
          std::fill(expected[target].begin() + reported, expected[target].end(), 0xFF);
          EXPECT_EQ(s.doc.Log().Rows(), expected);
          EXPECT_EQ(s.doc.Log().CountOf(hostlib::CallKind::Read),
                    static_cast<int>(header.height + (reported != 0 ? 1 : 0)));
          // The buffer was cleared when allocated: past the row, it stays so.
          for (const Bytes& buffer : s.buffers)
            EXPECT_TRUE(std::all_of(buffer.begin() + rowBytes, buffer.end(),
                                    [](uint8_t b) { return b == 0; }));
          s.ExpectHeld(2);
          s.End();
        }
      }
    }
  }
}

// Every read of a whole session, save point and restore included, delivers all it was asked for
// and reports more: one more, 65,536 (nothing in the low 16 bits), 65,536 more, all bits set;
// answering success or failure. The module takes each as what it asked for: the transcript is
// the clean session's, call for call.
TEST(HostileStream, ReadsReportingMoreThanAskedAreTakenAsWhatWasAsked) {
  using Report = uint32_t (*)(uint32_t count);
  const std::pair<const char*, Report> reports[] = {
      {"one more", [](uint32_t count) { return count + 1; }},
      {"65536", [](uint32_t) { return 0x10000u; }},
      {"65536 more", [](uint32_t count) { return count + 0x10000u; }},
      {"all bits", [](uint32_t) { return 0xFFFFFFFFu; }},
  };
  auto session = [](const Bytes& file, const HostileStream::ReadHook& hook) {
    Session s(file);
    s.hostile.afterRead = hook;
    s.doc.Driver().endOfRowAnswer = [](uint32_t row) { return row == 1 ? 1u : 0u; };
    std::vector<ZnStatus> statuses = {s.Open(), s.Section(), s.Read(), s.Tell()};
    uint8_t saved[ZN_SAVE_BLOCK_SIZE];
    s.doc.Rtns().getData(saved, s.doc.Record());
    if (!s.doc.Driver().EndOfDocument()) statuses.push_back(s.Read());
    s.doc.Rtns().setData(saved, s.doc.Record());
    statuses.push_back(s.Seek());
    statuses.push_back(s.Read());  // to the end: the host's row count has gone past row 1
    EXPECT_EQ(s.doc.Lines().back(), kEndOfDocument);
    s.ExpectHeld(2);
    std::pair<std::vector<ZnStatus>, std::vector<std::string>> result = {statuses, s.doc.Lines()};
    s.End();
    return result;
  };
  for (const auto& [name, file] : SweepFiles()) {
    const auto clean = session(file, {});
    ASSERT_EQ(clean.first.front(), ZN_STATUS_OK) << name;
    for (const auto& [reportName, report] : reports) {
      for (int32_t answer : {0, -1}) {
        SCOPED_TRACE(testing::Message()
                     << name << ": reports " << reportName << ", answer " << answer);
        const auto got = session(file, [report = report, answer = answer](
                                           uint8_t*, uint32_t count, uint32_t* countRead, int32_t) {
          EXPECT_EQ(*countRead, count);
          *countRead = report(count);
          return answer;
        });
        EXPECT_EQ(got, clean);
      }
    }
  }
}

struct AbsurdTell {
  const char* name;
  int32_t answer;
  uint32_t position;  // what the host's tell stores
  uint32_t kept;      // what the save block then holds
};

// A tell after the first row answers as the table says. ZnStreamTell keeps the position (0xFFFFFFFF
// for a failed tell), ZnStreamSeek hands it to the host as it stands, and the rows read from
// there are what the stream holds there: the header's bytes from 0, white past the end.
TEST(HostileStream, TellsWithAbsurdPositionsAreKeptAndReadOnFrom) {
  const Bytes file = PatternedWbmp(20, 4);  // 3-byte rows, a 4-byte row buffer; 16 bytes
  const uint32_t size = static_cast<uint32_t>(file.size());
  const AbsurdTell tells[] = {
      {"all bits set", 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"far beyond the file", 0, 0x7FFFFFF0u, 0x7FFFFFF0u},
      {"just beyond the file", 0, size + 1, size + 1},
      {"the end of the file", 0, size, size},
      {"within the last row", 0, size - 1, size - 1},
      {"zero", 0, 0, 0},
      {"failed, with a position stored", -1, 7, 0xFFFFFFFFu},
  };
  for (const AbsurdTell& tell : tells) {
    SCOPED_TRACE(tell.name);
    Session s(file);
    s.hostile.afterTell = [&tell](uint32_t* position, int32_t) {
      *position = tell.position;
      return tell.answer;
    };
    s.doc.Driver().endOfRowAnswer = [](uint32_t row) { return row == 1 ? 1u : 0u; };
    ASSERT_EQ(s.Open(), ZN_STATUS_OK);
    ASSERT_EQ(s.Section(), ZN_STATUS_OK);
    ASSERT_EQ(s.Read(), ZN_STATUS_OK);
    EXPECT_EQ(s.Tell(), ZN_STATUS_OK);
    uint8_t saved[ZN_SAVE_BLOCK_SIZE];
    s.doc.Rtns().getData(saved, s.doc.Record());
    uint32_t kept = 0;
    uint16_t rows = 0;
    std::memcpy(&kept, saved, sizeof kept);
    std::memcpy(&rows, saved + 4, sizeof rows);
    EXPECT_EQ(kept, tell.kept);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(s.Read(), ZN_STATUS_OK);  // the rest of the first pass
    s.doc.TakeLines();

    s.doc.Rtns().setData(saved, s.doc.Record());
    EXPECT_EQ(s.Seek(), ZN_STATUS_OK);
    EXPECT_EQ(
        s.doc.TakeLines(),
        std::vector<std::string>{"seek origin=0 position=" + std::to_string(tell.kept) + " -> 0"});
    EXPECT_EQ(s.Read(), ZN_STATUS_OK);
    const auto [expected, reads] = RowsFrom(file, tell.kept, 3, 3);
    EXPECT_EQ(s.doc.Log().Rows(), expected);
    EXPECT_EQ(s.doc.Log().CountOf(hostlib::CallKind::Read), reads);
    EXPECT_EQ(s.doc.LinesOf(hostlib::CallKind::OutUnitEnd),
              (std::vector<std::string>{"OutUnitEnd(EndOfRow, 0) -> 0",
                                        "OutUnitEnd(EndOfRow, 0) -> 0", kEndOfDocument}));
    // Every read goes into the row it is for, within the row's three bytes.
    const uint8_t* row = nullptr;
    const auto& calls = s.doc.Log().Calls();
    for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
      if (call->kind == hostlib::CallKind::OutRow) row = static_cast<const uint8_t*>(call->address);
      if (call->kind != hostlib::CallKind::Read) continue;
      const auto* destination = static_cast<const uint8_t*>(call->address);
      EXPECT_TRUE(row != nullptr && destination >= row && destination + call->args[0] <= row + 3);
    }
    for (const Bytes& buffer : s.buffers) EXPECT_EQ(buffer[3], 0);
    s.ExpectHeld(2);
    s.End();
  }
}

}  // namespace
}  // namespace zntest
