// A stream that hands every read over in pieces of at most N bytes, as a pipe or a socket may,
// for every N from one byte up to the row, through a whole host session: a stop after every row
// and a save point at each stop, each point restored on the same record and on a record set up
// afresh, and read to the end every time. Every pass delivers the file's own rows, each row's
// reads ask for exactly what the row still lacks, each pass ends with EndOfDocument once, and
// nothing is left held.
#include <algorithm>
#include <cstring>

#include "probed_document.h"
#include "wbmp/header.h"

namespace zntest {
namespace {

void Chunk(ProbedDocument& doc, uint32_t chunk) {
  doc.Memory().AddFault({.op = support::StreamOp::Read,
                         .fromThenOn = true,
                         .effect = support::Fault::Effect::Short,
                         .bytes = chunk});
  doc.Driver().endOfRowAnswer = [](uint32_t) { return 1u; };
}

// What a pass over `rows` rows shows: the reads of each row in pieces, its row and its notice.
void ExpectPass(Document& doc, const std::vector<Bytes>& rows, uint32_t chunk) {
  EXPECT_EQ(doc.LinesOf(hostlib::CallKind::Read), ChunkedReadLines(rows, chunk));
  EXPECT_EQ(doc.Log().Rows(), rows);
  const std::vector<std::string> ends = doc.LinesOf(hostlib::CallKind::OutUnitEnd);
  EXPECT_EQ(std::count(ends.begin(), ends.end(), kEndOfDocument), 1);
  EXPECT_EQ(ends.size(), std::max<std::size_t>(rows.size(), 1));
}

TEST(ChunkedSession, SavePointsRestoreAlikeUnderEveryChunkSize) {
  for (const auto& [width, height] : {std::pair{9u, 3u}, {20u, 4u}, {200u, 3u}}) {
    const Bytes file = PatternedWbmp(width, height);
    const uint32_t rowBytes = wbmp::RowBytes(width);
    const uint32_t firstRow = static_cast<uint32_t>(wbmp::ParseHeader(file).header.size);
    const std::vector<Bytes> rows = RowsOf(file, width, height);
    for (uint32_t chunk = 1; chunk <= rowBytes; ++chunk) {
      SCOPED_TRACE(testing::Message() << width << "x" << height << " in pieces of " << chunk);
      ProbedDocument doc(file);
      Chunk(doc, chunk);
      doc.OpenAndSection();
      // One row per read; a save point after each, the last one past the end.
      std::vector<hostlib::SavePoint> points;
      while (!doc.Driver().EndOfDocument()) {
        ASSERT_EQ(doc.Read(), ZN_STATUS_OK);
        points.push_back(doc.Driver().Save());
        ASSERT_LE(points.size(), height);
      }
      ExpectPass(doc, rows, chunk);

      for (std::size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "save point after row " << k + 1);
        uint32_t position = 0;
        std::memcpy(&position, points[k].saveBlock.data(), sizeof position);
        EXPECT_EQ(position, firstRow + (k + 1) * rowBytes);
        const std::vector<Bytes> rest(rows.begin() + static_cast<std::ptrdiff_t>(k + 1),
                                      rows.end());
        doc.TakeLines();
        EXPECT_EQ(doc.Driver().Restore(points[k]), ZN_STATUS_OK);
        EXPECT_EQ(doc.ReadToEnd(), ZN_STATUS_OK);
        ExpectPass(doc, rest, chunk);

        ProbedDocument fresh(file);
        Chunk(fresh, chunk);
        fresh.OpenAndSection();
        EXPECT_EQ(fresh.Driver().Restore(points[k]), ZN_STATUS_OK);
        EXPECT_EQ(fresh.ReadToEnd(), ZN_STATUS_OK);
        ExpectPass(fresh, rest, chunk);
        EXPECT_EQ(fresh.RowsOutsideBuffer(), 0);
        EXPECT_EQ(fresh.Locks(), 1);
        EXPECT_EQ(fresh.Blocks(), 2u);
      }
      EXPECT_EQ(doc.RowsOutsideBuffer(), 0);
      EXPECT_EQ(doc.Close(), ZN_STATUS_OK);
      doc.Free();
      EXPECT_EQ(doc.Blocks(), 0u);
      EXPECT_EQ(doc.Locks(), 0);
    }
  }
}

}  // namespace
}  // namespace zntest
