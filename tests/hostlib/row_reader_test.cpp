// The reading of the rows every host shares: each outcome with its exact message and the rows it
// leaves the host, and the order the outcomes are told in when more than one holds.
#include "hostlib/row_reader.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "hostlib/module.h"
#include "hostlib/opening.h"
#include "wbmp/encode.h"

namespace {

// Loaded on the first call and shared by the tests until the program exits. The two parts of the
// path are joined as they are, so the directory has to end in a separator.
const hostlib::Module& Shipped() {
  static const hostlib::Module module(hostlib::ProgramDirectory() + hostlib::ModuleFileName());
  return module;
}

// A 12 x `height` image, row r (from 0) of bytes r and 0x0F.
std::vector<uint8_t> Image(uint32_t height) {
  // The encoder returns a fixed buffer and a size; the bytes past that size are not part of the
  // header. A row of 12 pixels takes 2 bytes, which the tests below count on when they cut the
  // image.
  const wbmp::EncodedBytes header = wbmp::EncodeHeader(12, height);
  std::vector<uint8_t> bytes(header.bytes.begin(), header.bytes.begin() + header.size);
  for (uint32_t r = 0; r < height; ++r) {
    bytes.push_back(static_cast<uint8_t>(r));
    bytes.push_back(0x0F);
  }
  return bytes;
}

// The bytes, delivered forward at most `chunk` at a time; a failure (EIO) once `failAt` bytes
// have come.
struct Source {
  std::vector<uint8_t> bytes;
  std::size_t failAt = SIZE_MAX;
  std::size_t next = 0;

  // The callback holds this object's address, so the source must not move once it is adopted. The
  // second callback supplies the error number that a failed read is reported with.
  void Into(hostlib::Input& input) {
    input.AdoptSource(
        [this](void* destination, uint32_t count) -> int64_t {
          if (next >= failAt) return -1;
          // Pieces of up to 3 bytes do not line up with the 2-byte rows, so a row may arrive in
          // parts.
          const std::size_t n =
              std::min<std::size_t>({count, 3, bytes.size() - next, failAt - next});
          std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(next), n,
                      static_cast<uint8_t*>(destination));
          next += n;
          return static_cast<int64_t>(n);
        },
        [] { return EIO; });
  }
};

// An opened document and the reader over it.
struct Reading {
  // The order matters: the source is moved into its member before its address is taken, and
  // adopted before the decoder gets the input's stream. The callbacks hold this object's address
  // as well, so a Reading has to stay where it was built.
  explicit Reading(Source bytes) : source(std::move(bytes)) {
    source.Into(input);
    decoder = std::make_unique<hostlib::Decoder>(Shipped(), input.Stream());
    // The result is stored rather than checked here, so each test asserts acceptance before it
    // reads rows.
    opened = hostlib::OpenDocument(
        *decoder, [this] { return input.HeaderBytes(); }, [this] { return input.ReadError(); });
    reader = std::make_unique<hostlib::RowReader>(*decoder, &input);
    // Copies the row out for comparison after the reading. Returning false asks the reader to
    // stop.
    reader->rows = [this](const uint8_t* row, uint32_t rowBytes, uint32_t number) {
      rows.emplace_back(row, row + rowBytes);
      numbers.push_back(number);
      return number != stopAfter;
    };
  }

  Source source;
  hostlib::Input input;
  // Declared after the input and before the reader, so that destruction runs backwards: reader,
  // decoder, input.
  std::unique_ptr<hostlib::Decoder> decoder;
  hostlib::Opening opened;
  std::unique_ptr<hostlib::RowReader> reader;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint32_t> numbers;
  // Row numbers start at 1, so the default 0 matches none and the reading is not stopped.
  uint32_t stopAfter = 0;
};

TEST(RowReader, CompleteHandsOverEveryRowInTurn) {
  Reading reading(Source{Image(3)});
  ASSERT_TRUE(reading.opened.Accepted()) << reading.opened.message;
  reading.reader->ReadToEnd();
  const hostlib::RowsVerdict verdict = reading.reader->Verdict();
  EXPECT_EQ(verdict.outcome, hostlib::RowsOutcome::Complete);
  EXPECT_EQ(verdict.message, "");
  EXPECT_EQ(reading.numbers, (std::vector<uint32_t>{1, 2, 3}));
  // Index 2 is row number 3, whose first byte is 2 because Image counts from 0.
  EXPECT_EQ(reading.rows[2], (std::vector<uint8_t>{0x02, 0x0F}));
  // Without an endOfRow that asks it to return, the module runs through the whole image in one
  // read call.
  EXPECT_EQ(reading.decoder->ReadCalls(), 1u);
}

struct CutCase {
  const char* name;
  std::size_t keptRowBytes;  // of the 5 rows' 10
  bool stopAtCut;
  uint32_t cutRow;
  // The row numbers the host is given, which go past cutRow when the reading does not stop at the
  // cut.
  std::vector<uint32_t> rowsHanded;
};

class RowReaderCut : public testing::TestWithParam<CutCase> {};

TEST_P(RowReaderCut, NamesTheFirstRowNotWholeAndStopsThereIfAsked) {
  const CutCase& c = GetParam();
  std::vector<uint8_t> bytes = Image(5);
  // Taking off 10 leaves the bare header. With 5 row bytes put back, rows 1 and 2 are whole and
  // row 3 has one byte of its two.
  bytes.resize(bytes.size() - 10 + c.keptRowBytes);
  Reading reading(Source{bytes});
  ASSERT_TRUE(reading.opened.Accepted()) << reading.opened.message;
  // Has to be set before the reading starts, since it decides whether the rows from the cut on are
  // handed over.
  reading.reader->stopAtCut = c.stopAtCut;
  reading.reader->ReadToEnd();
  const hostlib::RowsVerdict verdict = reading.reader->Verdict();
  EXPECT_EQ(verdict.outcome, hostlib::RowsOutcome::Cut);
  EXPECT_EQ(verdict.row, c.cutRow);
  EXPECT_EQ(verdict.message,
            "truncated: the file ends in row " + std::to_string(c.cutRow) + " of 5");
  EXPECT_EQ(reading.numbers, c.rowsHanded);
  EXPECT_EQ(reading.reader->CutAt(), c.cutRow);
}

// With 8 bytes kept, four rows are whole and the cut falls exactly between rows, so row 5 is named
// though none of it is there. ReadOnToTheEnd has the data of InsideRow3 but hands over all five
// rows, and the verdict still names row 3.
INSTANTIATE_TEST_SUITE_P(Cases, RowReaderCut,
                         testing::Values(CutCase{"InsideRow3", 5, true, 3, {1, 2}},
                                         CutCase{"BeforeRow1", 0, true, 1, {}},
                                         CutCase{"BeforeRow5", 8, true, 5, {1, 2, 3, 4}},
                                         CutCase{"ReadOnToTheEnd", 5, false, 3, {1, 2, 3, 4, 5}}),
                         [](const auto& each) { return std::string(each.param.name); });

TEST(RowReader, ReadFailureComesBeforeTheCutItMakes) {
  std::vector<uint8_t> bytes = Image(4);
  // Four rows of 2 bytes follow the header, so failing 3 bytes into them leaves row 1 whole and
  // row 2 half read.
  const std::size_t header = bytes.size() - 8;
  Reading reading(Source{bytes, header + 3});
  ASSERT_TRUE(reading.opened.Accepted()) << reading.opened.message;
  reading.reader->ReadToEnd();
  const hostlib::RowsVerdict verdict = reading.reader->Verdict();
  EXPECT_EQ(verdict.outcome, hostlib::RowsOutcome::ReadFailed);
  EXPECT_EQ(verdict.error, EIO);
  EXPECT_EQ(verdict.message, std::string("cannot read: ") + std::strerror(EIO));
  EXPECT_EQ(reading.numbers, (std::vector<uint32_t>{1}));
  // The cut is still recorded at row 2, although the verdict reports the failure that caused it.
  EXPECT_EQ(reading.reader->CutAt(), 2u);
}

// A read after the end: the module sends EndOfDocument again, which the decoder notes.
void ReadAgain(Reading& reading) {
  reading.reader->ReadOnce();
}

TEST(RowReader, BrokenContractGivesTheDecodersFirstNote) {
  Reading reading(Source{Image(2)});
  ASSERT_TRUE(reading.opened.Accepted()) << reading.opened.message;
  reading.reader->ReadToEnd();
  ReadAgain(reading);
  const hostlib::RowsVerdict verdict = reading.reader->Verdict();
  EXPECT_EQ(verdict.outcome, hostlib::RowsOutcome::ContractBroken);
  EXPECT_EQ(verdict.problem, "EndOfDocument came more than once");
  EXPECT_EQ(verdict.message,
            "the module broke the host contract: EndOfDocument came more than once");
  // The read after the end handed over no row a second time.
  EXPECT_EQ(reading.numbers, (std::vector<uint32_t>{1, 2}));
}

TEST(RowReader, CutComesBeforeABrokenContract) {
  std::vector<uint8_t> bytes = Image(2);
  // Row 2 keeps one of its two bytes.
  bytes.pop_back();
  Reading reading(Source{bytes});
  ASSERT_TRUE(reading.opened.Accepted()) << reading.opened.message;
  reading.reader->ReadToEnd();
  ReadAgain(reading);
  const hostlib::RowsVerdict verdict = reading.reader->Verdict();
  EXPECT_EQ(verdict.outcome, hostlib::RowsOutcome::Cut);
  EXPECT_EQ(verdict.message, "truncated: the file ends in row 2 of 2");
  // Midway, too, the cut is told first; the missing EndOfDocument is not a fault yet.
  EXPECT_EQ(reading.reader->Verdict(hostlib::RowsSoFar::Midway).outcome, hostlib::RowsOutcome::Cut);
}

TEST(RowReader, NoEndOfDocumentIsABrokenContractOnlyOnceTheHostReadsNoFurther) {
  Reading reading(Source{Image(4)});
  ASSERT_TRUE(reading.opened.Accepted()) << reading.opened.message;
  // A nonzero answer makes the module's read return after that row, so the single ReadOnce below
  // hands over rows 1 and 2 of 4.
  reading.reader->endOfRow = [](uint32_t row) { return row == 2 ? 1u : 0u; };
  reading.reader->ReadOnce();
  // The three verdicts concern the same reading and differ only in what the host says of its
  // state. Midway, Complete means no more than that nothing is wrong so far.
  EXPECT_EQ(reading.reader->Verdict(hostlib::RowsSoFar::Midway).outcome,
            hostlib::RowsOutcome::Complete);
  const hostlib::RowsVerdict finished = reading.reader->Verdict();
  EXPECT_EQ(finished.outcome, hostlib::RowsOutcome::ContractBroken);
  EXPECT_EQ(finished.message, "the module broke the host contract: no EndOfDocument after row 2");
  // If the input has ended, the row after the last one delivered is the one cut: 2 + 1 = 3.
  const hostlib::RowsVerdict ended = reading.reader->Verdict(hostlib::RowsSoFar::InputEnded);
  EXPECT_EQ(ended.outcome, hostlib::RowsOutcome::Cut);
  EXPECT_EQ(ended.message, "truncated: the file ends in row 3 of 4");
}

TEST(RowReader, HostStopEndsTheReadingWithoutAFault) {
  Reading reading(Source{Image(5)});
  ASSERT_TRUE(reading.opened.Accepted()) << reading.opened.message;
  // The row callback returns false on row 2, so that row has been handed over by the time the
  // reading stops.
  reading.stopAfter = 2;
  reading.reader->ReadToEnd();
  const hostlib::RowsVerdict verdict = reading.reader->Verdict();
  EXPECT_EQ(verdict.outcome, hostlib::RowsOutcome::Stopped);
  EXPECT_EQ(verdict.message, "");
  EXPECT_EQ(reading.numbers, (std::vector<uint32_t>{1, 2}));
  // The reader answered EndOfRow 1 after the stop: the module read no further row.
  EXPECT_EQ(reading.decoder->RowsDelivered(), 2u);
}

TEST(RowReader, BetweenRunsOnlyWhenTheHostAskedTheReadToReturn) {
  Reading reading(Source{Image(6)});
  ASSERT_TRUE(reading.opened.Accepted()) << reading.opened.message;
  // Asks the read to return after each even row, which splits six rows into three read calls.
  reading.reader->endOfRow = [](uint32_t row) { return row % 2 == 0 ? 1u : 0u; };
  std::vector<uint32_t> seen;
  reading.reader->ReadToEnd([&] {
    seen.push_back(reading.decoder->RowsDelivered());
    return true;
  });
  // Three calls leave two gaps, after rows 2 and 4. Row 6 ends the document, so nothing runs after
  // it.
  EXPECT_EQ(seen, (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(reading.decoder->ReadCalls(), 3u);
  EXPECT_EQ(reading.reader->Verdict().outcome, hostlib::RowsOutcome::Complete);
}

#ifndef _WIN32
// The same cut through each kind of input a host adopts: a regular file and a pipe read forward.
TEST(RowReader, ACutFileOrPipeIsCutAtTheSameRow) {
  std::vector<uint8_t> bytes = Image(4);
  bytes.resize(bytes.size() - 3);  // inside row 3
  for (const bool file : {true, false}) {
    SCOPED_TRACE(file ? "file" : "pipe");
    // Declared ahead of the decoder and the reader, which use it, so it is destroyed after them.
    hostlib::Input input;
    if (file) {
      // An array rather than a pointer to a literal, because mkstemp writes the chosen name into
      // it.
      char name[] = "/tmp/row-reader-XXXXXX";
      const int fd = mkstemp(name);
      ASSERT_GE(fd, 0);
      // The name goes at once, but the file lives on until its descriptor is closed, so a failing
      // assertion leaves nothing behind in /tmp.
      unlink(name);
      ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      // Writing left the offset at the end; without this the reading would start there.
      lseek(fd, 0, SEEK_SET);
      std::string why;
      ASSERT_TRUE(input.AdoptFile(fd, &why)) << why;
    } else {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      // Written in full before anyone reads, which works because these few bytes fit in the pipe's
      // buffer.
      ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      // The reader sees the end of the input only once the write end is closed; left open, a read
      // past the last byte would wait forever.
      close(fds[1]);
      input.AdoptDescriptor(fds[0], true);
    }
    hostlib::Decoder decoder(Shipped(), input.Stream());
    ASSERT_TRUE(hostlib::OpenDocument(decoder, [&] { return input.HeaderBytes(); }).Accepted());
    hostlib::RowReader reader(decoder, &input);
    std::vector<uint32_t> numbers;
    reader.rows = [&](const uint8_t*, uint32_t, uint32_t number) {
      numbers.push_back(number);
      return true;
    };
    reader.ReadToEnd();
    const hostlib::RowsVerdict verdict = reader.Verdict();
    EXPECT_EQ(verdict.outcome, hostlib::RowsOutcome::Cut);
    EXPECT_EQ(verdict.message, "truncated: the file ends in row 3 of 4");
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2}));
    // Confirms that the two rounds took different paths: the file can seek and the pipe cannot,
    // yet the verdict is the same.
    EXPECT_EQ(input.Seekable(), file);
  }
}
#endif

}  // namespace
