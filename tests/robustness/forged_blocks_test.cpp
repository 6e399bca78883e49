// Save and section blocks handed back with their fields forged at random, a few thousand times
// over, on the record they came from or on another one: whatever the host restores, ZnStreamRead
// either refuses at once with no call at all (a section asking for rows of no bytes, or longer
// than the row buffer holds) or reads each row straight into the locked row buffer, asking for no
// byte past the row, writes nothing past the row, ends the document once, and leaves nothing held.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "module/proc_record.h"
#include "probed_document.h"
#include "wbmp/header.h"

namespace zntest {
namespace {

using hostlib::CallKind;

constexpr int kRounds = 3000;

struct Image {
  uint32_t width;
  uint32_t height;
};
constexpr Image kImages[] = {{1, 1}, {9, 2}, {20, 3}, {64, 5}, {200, 4}, {300, 3}};

class Random {
 public:
  uint32_t Any() { return static_cast<uint32_t>(engine_()); }
  uint32_t Below(uint64_t bound) { return static_cast<uint32_t>(Any() % bound); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  void Fill(uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(Any());
  }
  template <typename T, std::size_t N>
  T Pick(const T (&choices)[N]) {
    return choices[Below(N)];
  }

 private:
  std::mt19937 engine_{20261231};
};

// A document on the probe module, set up, whose row sink also keeps the whole row buffer (to the
// stride) at every row.
struct Target {
  explicit Target(const Image& image) : file(PatternedWbmp(image.width, image.height)), doc(file) {
    auto check = doc.Driver().rowSink;
    doc.Driver().rowSink = [this, check](const uint8_t* row, uint32_t rowBytes, uint32_t number) {
      check(row, rowBytes, number);
      buffers.emplace_back(row, row + wbmp::RowStride(rowBytes));
    };
    bufferBytes = wbmp::RowStride(wbmp::RowBytes(image.width));
  }
  Bytes file;
  ProbedDocument doc;
  uint32_t bufferBytes;
  std::vector<Bytes> buffers;
};

struct Forged {
  SaveBlock save;
  SectionBlock section;
};

// Each field keeps the value the module gave or takes one of the kinds of values a careless or
// hostile host might hand back.
// With `longPass`, the row count is forged in all 16 bits and the rows delivered kept low, so
// that tens of thousands of rows are read: one such round is enough.
Forged Forge(Random& random, const Forged& taken, uint32_t fileBytes, uint32_t height,
             uint32_t bufferBytes, bool longPass) {
  Forged f = taken;
  auto forge = [&random] { return random.OneIn(2); };
  if (forge()) {
    const uint32_t positions[] = {random.Any(), random.Below(fileBytes + 8u), 0u, 0xFFFFFFFFu,
                                  fileBytes,    wbmp::kWidthPosition};
    f.save.position = random.Pick(positions);
  }
  if (longPass) {
    f.save.rowsDelivered = static_cast<uint16_t>(random.Below(256));
  } else if (forge()) {
    const uint32_t rows[] = {random.Any(), random.Below(height + 3u), 0xFFFFu};
    f.save.rowsDelivered = static_cast<uint16_t>(random.Pick(rows));
  }
  if (forge()) random.Fill(f.save.reserved, sizeof f.save.reserved);
  if (forge()) f.section.reserved0 = random.Any();
  if (forge()) f.section.width = random.OneIn(2) ? random.Any() : random.Below(70000);
  if (longPass || forge()) {
    // Only the low 16 bits count rows.
    const uint32_t low = longPass ? 0x8000u | random.Any() : random.Below(2u * height + 4u);
    f.section.height = (random.Any() & 0xFFFF0000u) | (low & 0xFFFFu);
  }
  if (forge()) f.section.bitsPerPixel = static_cast<uint16_t>(random.Any());
  if (forge()) f.section.rowStride = static_cast<uint16_t>(random.Any());
  if (longPass)  // rows the buffer can take, so that the long pass is read through
    f.section.rowBytes = static_cast<uint16_t>(1 + random.Below(bufferBytes));
  else if (forge())
    f.section.rowBytes =
        static_cast<uint16_t>(random.OneIn(3) ? random.Any() : random.Below(bufferBytes + 3u));
  if (forge()) random.Fill(f.section.reserved, sizeof f.section.reserved);
  return f;
}

// The rows the forged pass must deliver, and the reads each costs, from the stream's bytes: a
// row holds what the file has at the position, white past its end.
void ExpectForgedPass(Target& target, const Forged& forged, const Bytes& before,
                      std::size_t firstBuffer) {
  const auto& calls = target.doc.Log().Calls();
  const uint32_t rowBytes = forged.section.rowBytes;
  const auto rowCount = static_cast<uint16_t>(forged.section.height);
  const uint32_t rows = forged.save.rowsDelivered < rowCount
                            ? static_cast<uint32_t>(rowCount - forged.save.rowsDelivered)
                            : 0u;
  uint64_t position = forged.save.position;
  Bytes previous = before;
  std::size_t at = 0;
  for (uint32_t row = 0; row < rows; ++row) {
    // No trace scope: tens of thousands of rows go through here in the long round.
    const uint64_t available = position < target.file.size() ? target.file.size() - position : 0u;
    const auto taken = static_cast<uint32_t>(std::min<uint64_t>(available, rowBytes));
    // One read of the row; a second for the rest only after one that brought some but not all.
    const std::size_t reads = taken != 0 && taken < rowBytes ? 2 : 1;
    ASSERT_LE(at + reads + 2, calls.size()) << "forged row " << row;
    const uint8_t* rowAddress = static_cast<const uint8_t*>(calls[at + reads].address);
    ASSERT_EQ(calls[at + reads].kind, CallKind::OutRow) << "forged row " << row;
    uint32_t got = 0;
    for (std::size_t r = 0; r < reads; ++r) {
      const hostlib::Call& read = calls[at + r];
      ASSERT_EQ(read.kind, CallKind::Read) << "forged row " << row;
      EXPECT_EQ(read.address, rowAddress + got) << "forged row " << row;
      EXPECT_EQ(read.args[0], rowBytes - got) << "forged row " << row;
      got += read.args[1];
    }
    EXPECT_EQ(got, taken) << "forged row " << row;
    at += reads + 1;
    const hostlib::Call& end = calls[at++];
    EXPECT_EQ(end.kind, CallKind::OutUnitEnd) << "forged row " << row;
    EXPECT_EQ(end.args[0], row + 1 == rows ? ZN_END_OF_DOCUMENT : ZN_END_OF_ROW)
        << "forged row " << row;

    // The row: the stream's bytes, white for what it lacked; past the row, the buffer as the
    // last row left it.
    ASSERT_LT(firstBuffer + row, target.buffers.size()) << "forged row " << row;
    const Bytes& buffer = target.buffers[firstBuffer + row];
    std::fill_n(previous.begin(), rowBytes, 0xFF);
    if (taken != 0)
      std::copy_n(target.file.begin() + static_cast<std::ptrdiff_t>(position), taken,
                  previous.begin());
    EXPECT_EQ(buffer, previous) << "forged row " << row;
    previous = buffer;
    position += taken;
  }
  if (rows == 0) {
    // Past the end: EndOfDocument again, and nothing else.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, CallKind::OutUnitEnd);
    EXPECT_EQ(calls[0].args[0], ZN_END_OF_DOCUMENT);
    at = 1;
  }
  EXPECT_EQ(at, calls.size());
}

TEST(ForgedBlocks, EveryOutcomeIsADocumentedOne) {
  Random random;
  int refused = 0, pastTheEnd = 0, read = 0;
  std::size_t mostRows = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const Image& source = random.Pick(kImages);
    Target from(source);
    from.doc.OpenAndSection();
    // Some rows read first, up to the whole image, the host stopping where the save is taken.
    const uint32_t stopAt = random.Below(source.height + 1u);
    if (stopAt != 0) {
      from.doc.Driver().endOfRowAnswer = [stopAt](uint32_t row) { return row == stopAt ? 1u : 0u; };
      ASSERT_EQ(from.doc.Read(), ZN_STATUS_OK);
    }
    ASSERT_EQ(from.doc.Tell(), ZN_STATUS_OK);
    Forged taken;
    from.doc.Rtns().getData(&taken.save, from.doc.Record());
    from.doc.Rtns().getSectionData(&taken.section, from.doc.Record());

    // Restored on the same record, or on a record set up afresh on another image.
    std::unique_ptr<Target> other;
    const bool sameRecord = random.OneIn(2);
    if (!sameRecord) {
      other = std::make_unique<Target>(random.Pick(kImages));
      other->doc.OpenAndSection();
    }
    Target& target = sameRecord ? from : *other;
    const Forged forged = Forge(random, taken, static_cast<uint32_t>(target.file.size()),
                                source.height, target.bufferBytes, round == kRounds / 2);
    const Bytes before =
        target.buffers.empty() ? Bytes(target.bufferBytes, 0) : target.buffers.back();
    const std::size_t firstBuffer = target.buffers.size();

    target.doc.Rtns().setSectionData(&forged.section, target.doc.Record());
    target.doc.Rtns().setData(&forged.save, target.doc.Record());
    target.doc.TakeLines();
    EXPECT_EQ(target.doc.Seek(), ZN_STATUS_OK);
    EXPECT_EQ(target.doc.TakeLines(),
              std::vector<std::string>{
                  "seek origin=0 position=" + std::to_string(forged.save.position) + " -> 0"});

    const uint32_t allocations = ProbedDocument::Probe().allocationCount();
    const uint32_t answers[] = {0, 0, 1, 0x10001u, 0x10000u};
    target.doc.Driver().endOfRowAnswer = [&random, &answers](uint32_t) {
      return random.Pick(answers);
    };
    const ZnStatus status = target.doc.ReadToEnd();
    if (forged.section.rowBytes == 0 || forged.section.rowBytes > target.bufferBytes) {
      ++refused;
      EXPECT_EQ(status, ZN_STATUS_BAD_FORMAT);
      EXPECT_TRUE(target.doc.Lines().empty());
    } else {
      forged.save.rowsDelivered >= static_cast<uint16_t>(forged.section.height) ? ++pastTheEnd
                                                                                : ++read;
      EXPECT_EQ(status, ZN_STATUS_OK);
      ExpectForgedPass(target, forged, before, firstBuffer);
      mostRows = std::max(mostRows, target.buffers.size() - firstBuffer);
    }
    EXPECT_EQ(ProbedDocument::Probe().allocationCount(), allocations);
    // The later record first: each document's counts include the records made before it.
    for (Target* t : {other.get(), &from}) {
      if (t == nullptr) continue;
      EXPECT_EQ(t->doc.RowsOutsideBuffer(), 0);
      EXPECT_EQ(t->doc.Locks(), 1);
      EXPECT_EQ(t->doc.Blocks(), 2u);
      EXPECT_EQ(t->doc.Close(), ZN_STATUS_OK);
      t->doc.Free();
      EXPECT_EQ(t->doc.Blocks(), 0u);
      EXPECT_EQ(t->doc.Locks(), 0);
    }
    if (testing::Test::HasFailure()) break;  // one round's failures are enough to read
  }
  // Each outcome came up often enough to mean something.
  EXPECT_GT(refused, kRounds / 10);
  EXPECT_GT(pastTheEnd, kRounds / 10);
  EXPECT_GT(read, kRounds / 10);
  EXPECT_GT(mostRows, 1000u);  // a row count forged in all 16 bits was read through
}

// A restored section block whose rows are 0 bytes long is refused like one with longer rows than
// the buffer: no read of nothing, no row of the buffer's old bytes.
TEST(ForgedBlocks, RowsOfNoBytesAreRefusedWithoutACall) {
  ProbedDocument doc(PatternedWbmp(8, 3));
  doc.OpenAndSection();
  SectionBlock section;
  doc.Rtns().getSectionData(&section, doc.Record());
  section.rowBytes = 0;
  doc.Rtns().setSectionData(&section, doc.Record());
  doc.TakeLines();
  EXPECT_EQ(doc.Read(), ZN_STATUS_BAD_FORMAT);
  EXPECT_TRUE(doc.TakeLines().empty());
}

}  // namespace
}  // namespace zntest
