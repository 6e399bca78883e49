// znhost check: the same image decoded under every way a host may drive the module, each pass
// compared row by row with the file's own bytes.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "commands.h"
#include "hostlib/messages.h"
#include "hostlib/row_reader.h"
#include "wbmp/header.h"

namespace znhost {

namespace {

// Where the rows start and the size the file states, from the file's own header.
struct FileGeometry {
  uint64_t dataOffset = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Two digits with a leading zero, so byte 10 reads 0a; the buffer has room for them and the
// terminator.
std::string Hex2(uint8_t byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02x", byte);
  return text;
}

// Checks one file against the module. Run reads the size and the row offset from the file itself,
// then makes passes, each on a new Document: Prepare opens it and installs the row check, the
// reader runs to the end, ExpectEnd judges the reading and Finish closes the record and looks for
// leaked blocks. The reader, the row error and the lock baseline belong to the document at hand,
// so passes cannot overlap. The first error ends the run.
class Checker {
 public:
  Checker(const hostlib::Module& module, const std::string& path, uint32_t every)
      : module_(module), path_(path), every_(every) {}

  // Empty on success, else the first difference found.
  std::string Run();
  // Meant for after a successful Run, when it tells of 7 passes: the five plans and the two
  // records of SavePointPass. Restores on the same record are not counted apart.
  std::string Summary() const {
    return std::to_string(geometry_.width) + " x " + std::to_string(geometry_.height) + ", " +
           std::to_string(passes_) + " passes";
  }

 private:
  using Answer = std::function<uint32_t(uint32_t row)>;

  // One pass on a fresh record: reads to the end with `answer` and checks every row, the
  // number of reads `expectedReads` (0: any), and the record's memory afterwards.
  std::string Pass(const std::string& name, const Answer& answer, uint32_t expectedReads);
  std::string SavePointPass();
  void CheckRows(Document& document);
  std::string Finish(Document& document, const std::string& name, uint32_t baseline);
  std::string Prepare(Document& document, uint32_t* baseline);
  std::string ExpectEnd(Document& document, const std::string& name, uint32_t firstRow,
                        uint32_t expectedReads);

  const hostlib::Module& module_;
  std::string path_;
  uint32_t every_;
  // The checker's own opening of the file, apart from the one inside each Document, so fetching
  // the expected bytes does not go through the stream the module reads.
  Input reference_;
  FileGeometry geometry_;
  // Holds one row at a time, sized once in Run and overwritten for each row compared.
  std::vector<uint8_t> expected_;
  std::unique_ptr<hostlib::RowReader> reader_;  // the document at hand's
  // Set by the row callback, which can return only true or false, and turned into the pass's error
  // by ExpectEnd. CheckRows clears it for each new document.
  std::string rowError_;
  uint32_t passes_ = 0;
  int32_t lockBaseline_ = 0;  // locks held between reads: the record's own
};

// The block count is taken before the document is opened, so that everything allocated for the
// record shows up in Finish if it is not freed. Probe functions may be null, and the checks that
// rest on them are then left out.
std::string Checker::Prepare(Document& document, uint32_t* baseline) {
  const auto& probe = module_.MemoryProbe();
  *baseline = probe.liveBlocks != nullptr ? probe.liveBlocks() : 0;
  OpenDocument(module_, path_, &document);
  if (document.Failed()) return document.cause;
  const ZnImageHeader& header = document.decoder->Header();
  if (header.width != geometry_.width || header.height != geometry_.height)
    return "the module describes " + std::to_string(header.width) + " x " +
           std::to_string(header.height) + " pixels, the file holds " +
           std::to_string(geometry_.width) + " x " + std::to_string(geometry_.height);
  // Taken once the record is open, since it may hold locks of its own; ExpectEnd asks for the same
  // count after reading, not for zero.
  lockBaseline_ = probe.lockBalance != nullptr ? probe.lockBalance() : 0;
  // Rows are compared by their place in the file, so a stream left even one byte off is told here,
  // instead of as a puzzling difference in the first row.
  if (document.dataOffset != geometry_.dataOffset)
    return "section set-up left the stream at byte " + std::to_string(document.dataOffset) +
           ", not at the first row byte " + std::to_string(geometry_.dataOffset);
  CheckRows(document);
  return "";
}

// Installs the row check: every row the module delivers must be the file's row of that number.
void Checker::CheckRows(Document& document) {
  // An error left from another document would otherwise be blamed on this one.
  rowError_.clear();
  const auto& probe = module_.MemoryProbe();
  reader_ = std::make_unique<hostlib::RowReader>(*document.decoder, &document.input);
  reader_->rows = [this, &probe](const uint8_t* row, uint32_t rowBytes, uint32_t number) {
    // Asked before the bytes are compared, so a row outside a locked block is an error even when
    // its content is right.
    if (probe.insideLockedBlock != nullptr && probe.insideLockedBlock(row, rowBytes) == 0) {
      rowError_ = "row " + std::to_string(number) + " is not inside a locked block";
      return false;
    }
    // Rows are numbered from 1: with data at byte 4 and 2 bytes a row, row 3 is fetched from 4 + 2
    // * 2 = 8. The 64-bit product keeps large images from wrapping.
    reference_.File()->Fetch(geometry_.dataOffset + uint64_t{number - 1} * rowBytes,
                             expected_.data(), rowBytes);
    if (std::memcmp(row, expected_.data(), rowBytes) == 0) return true;
    // memcmp has found a difference within the row, so the loop below needs no bound of its own.
    uint32_t at = 0;
    while (row[at] == expected_[at]) ++at;
    rowError_ = "row " + std::to_string(number) + " differs from the file at byte " +
                std::to_string(at) + " (module " + Hex2(row[at]) + ", file " + Hex2(expected_[at]) +
                ")";
    return false;
  };
}

// The order of the checks decides which message is shown: a failed or cut read first, then a wrong
// row, then a broken contract, and only then the end, the number of reads and the locks.
// `firstRow` serves the message alone.
std::string Checker::ExpectEnd(Document& document, const std::string& name, uint32_t firstRow,
                               uint32_t expectedReads) {
  hostlib::Decoder& decoder = *document.decoder;
  const std::string where = "pass '" + name + "': ";
  // Midway: a missing EndOfDocument is told below, with the row the pass began at.
  const hostlib::RowsVerdict verdict = reader_->Verdict(hostlib::RowsSoFar::Midway);
  if (verdict.outcome == hostlib::RowsOutcome::ReadFailed ||
      verdict.outcome == hostlib::RowsOutcome::Cut)
    return where + verdict.message;
  if (!rowError_.empty()) return where + rowError_;
  if (verdict.outcome == hostlib::RowsOutcome::ContractBroken) return where + verdict.problem;
  // Reading can stop without an error and still fall short of the end; the row count and the
  // starting row show how far it came.
  if (!decoder.EndOfDocument())
    return where + "no EndOfDocument after " + std::to_string(decoder.RowsDelivered()) +
           " rows (from row " + std::to_string(firstRow) + ")";
  // The number of calls shows whether the module heeded the EndOfRow answers, which right pixels
  // alone would not. Zero turns the check off, as for the save point pass.
  if (expectedReads != 0 && decoder.ReadCalls() != expectedReads)
    return where + std::to_string(decoder.ReadCalls()) + " ZnStreamRead calls, expected " +
           std::to_string(expectedReads);
  const auto& probe = module_.MemoryProbe();
  if (probe.lockBalance != nullptr && probe.lockBalance() != lockBaseline_)
    return where + "the row buffer stays locked after ZnStreamRead";
  return "";
}

// The reader was built on the decoder, so it goes first. Dropping the decoder closes the record,
// and only then can the live blocks be compared with the count from before opening. A pass counts
// only when this succeeds.
std::string Checker::Finish(Document& document, const std::string& name, uint32_t baseline) {
  reader_.reset();
  document.decoder.reset();
  const auto& probe = module_.MemoryProbe();
  if (probe.liveBlocks != nullptr && probe.liveBlocks() != baseline)
    return "pass '" + name + "': " + std::to_string(probe.liveBlocks() - baseline) +
           " blocks still allocated after ZnStreamClose and ZnFreeProc";
  ++passes_;
  return "";
}

// The answer is set after Prepare because CheckRows there makes a new reader, which would drop one
// set earlier.
std::string Checker::Pass(const std::string& name, const Answer& answer, uint32_t expectedReads) {
  Document document;
  uint32_t baseline = 0;
  if (std::string error = Prepare(document, &baseline); !error.empty()) return error;
  reader_->endOfRow = answer;
  reader_->ReadToEnd();
  if (std::string error = ExpectEnd(document, name, 1, expectedReads); !error.empty()) return error;
  return Finish(document, name, baseline);
}

// Save points between reads at the first row, the middle and the last row; after the first
// pass has run to its end each is restored and read again to the end, on the same record; the
// middle one also on a record opened afresh.
std::string Checker::SavePointPass() {
  const uint32_t height = geometry_.height;
  // Rows already delivered at each save point: 10 rows give 0, 5 and 9. The list is ascending, so
  // equal entries are neighbours and unique removes them; a single row leaves just 0.
  std::vector<uint32_t> rows = {0, height / 2, height - 1};
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  const std::string name = "save points";

  Document document;
  uint32_t baseline = 0;
  if (std::string error = Prepare(document, &baseline); !error.empty()) return error;
  hostlib::Decoder& decoder = *document.decoder;
  // Answering 1 at these rows ends the read there, which gives `save` a moment between reads with
  // exactly that many rows delivered.
  reader_->endOfRow = [&](uint32_t row) -> uint32_t {
    return std::find(rows.begin(), rows.end(), row) != rows.end() ? 1 : 0;
  };
  std::vector<hostlib::SavePoint> points;
  // Called between reads, it takes a point only where the delivered count is in the list, and
  // returns true wherever it is.
  auto save = [&] {
    if (std::find(rows.begin(), rows.end(), decoder.RowsDelivered()) != rows.end())
      points.push_back(decoder.Save());
    return true;
  };
  // Row 0 comes before any read, so this point has to be taken by hand before ReadToEnd starts.
  save();
  reader_->ReadToEnd(save);
  if (std::string error = ExpectEnd(document, name, 1, 0); !error.empty()) return error;
  // Ensures that no planned point was missed; the middle one is also picked out of this list
  // further down.
  if (points.size() != rows.size())
    return "pass '" + name + "': took " + std::to_string(points.size()) + " of " +
           std::to_string(rows.size()) + " save points";

  // From here on nothing asks for a stop, so each restored reading is expected to reach the end in
  // a single call.
  reader_->endOfRow = nullptr;
  for (const hostlib::SavePoint& point : points) {
    const std::string restored = "restore at row " + std::to_string(point.rowsDelivered);
    if (decoder.Restore(point) != ZN_STATUS_OK)
      return "pass '" + restored + "': ZnStreamSeek failed";
    reader_->ReadToEnd();
    // With 5 rows delivered at the save point, reading resumes at row 6. The expected count of 1
    // holds only if the decoder counts its reads anew from each restore.
    if (std::string error = ExpectEnd(document, restored, point.rowsDelivered + 1, 1);
        !error.empty())
      return error;
  }
  // The first record is closed before the second is opened, so the block count taken for the
  // second holds nothing of the first.
  if (std::string error = Finish(document, name, baseline); !error.empty()) return error;

  // Of the points 0, 5 and 9 this takes 5. It was saved on a record that is closed by now, so the
  // restore shows that a save point does not depend on its record.
  const hostlib::SavePoint& middle = points[points.size() / 2];
  const std::string fresh =
      "restore at row " + std::to_string(middle.rowsDelivered) + " on a new record";
  Document second;
  if (std::string error = Prepare(second, &baseline); !error.empty()) return error;
  if (second.decoder->Restore(middle) != ZN_STATUS_OK)
    return "pass '" + fresh + "': ZnStreamSeek failed";
  reader_->ReadToEnd();
  if (std::string error = ExpectEnd(second, fresh, middle.rowsDelivered + 1, 1); !error.empty())
    return error;
  return Finish(second, fresh, baseline);
}

// Returns the first error, or an empty string when every pass went well. The geometry must be
// known before the passes start, since Prepare compares the module's answers with it.
std::string Checker::Run() {
  std::string why;
  if (path_ == "-" && StandardDescriptorClosed(0)) return ClosedMessage(0);
  if (!reference_.Open(path_, &why)) return hostlib::ReadFailedMessage(why);
  // Both the row check and the save points go back in the file, which a pipe cannot do, so such
  // input is refused before any pass.
  if (!reference_.Seekable())
    return std::string("check restores save points, ") +
           (reference_.Device() ? kSavePointsNeedAFile : kSavePointsNeedAPath);
  // A header refused here does not end the run: the geometry stays zero, and Prepare gives the
  // module's own refusal, or the difference in size if the module took the file.
  const wbmp::ParsedHeader parsed = wbmp::ParseHeader(reference_.HeaderBytes());
  if (parsed.Accepted())
    geometry_ = {parsed.header.size, parsed.header.width, parsed.header.height};
  expected_.resize(wbmp::RowBytes(geometry_.width) + 1);

  const uint32_t height = geometry_.height;
  const uint32_t every = every_;
  const auto roundsOf = [height](uint32_t k) { return (height + k - 1) / k; };
  struct Plan {
    std::string name;
    Answer answer;
    uint32_t reads;
  };
  // `reads` is the number of ZnStreamRead calls each way of answering must lead to. An answer of 1
  // ends the call after that row, so answering it always gives one call per row. 0x10001 counts as
  // 1, while 0x10000, 2 and 0xffff count as 0, 2 and 0xffff, none of which is 1, so one call reads
  // everything.
  const Plan plans[] = {
      {"EndOfRow never 1", [](uint32_t) { return 0u; }, 1},
      {"EndOfRow always 1", [](uint32_t) { return 1u; }, height},
      {"EndOfRow 1 every " + std::to_string(every) + " rows",
       [every](uint32_t row) { return row % every == 0 ? 1u : 0u; }, roundsOf(every)},
      // Only the low 16 bits of the answer count.
      {"EndOfRow 0x10001 always", [](uint32_t) { return 0x10001u; }, height},
      {"EndOfRow 0x10000, 2, 0xffff in turn",
       [](uint32_t row) {
         return std::array<uint32_t, 3>{0x10000u, 2u, 0xFFFFu}[row % 3];
       },
       1},
  };
  for (const Plan& plan : plans)
    if (std::string error = Pass(plan.name, plan.answer, plan.reads); !error.empty()) return error;
  return SavePointPass();
}

}  // namespace

// Each file gets a Checker of its own, so nothing carries over from one to the next, and a failure
// does not keep the remaining files from being checked. One failure is enough for kFileFailed.
int Check(const hostlib::Module& module, const Invocation& invocation) {
  int passed = 0;
  int failed = 0;
  for (const std::string& input : invocation.files) {
    Checker checker(module, input, invocation.every);
    const std::string error = checker.Run();
    if (error.empty()) {
      std::printf("ok   %s: %s\n", InputLabel(input).c_str(), checker.Summary().c_str());
      ++passed;
    } else {
      std::printf("FAIL %s: %s\n", InputLabel(input).c_str(), error.c_str());
      ++failed;
    }
  }
  std::printf("check: %d passed, %d failed\n", passed, failed);
  return FinishStandardOutput(failed == 0 ? kOk : kFileFailed);
}

}  // namespace znhost
