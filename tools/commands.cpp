/*
 * Carries out the convert, info and trace commands and turns each outcome into an exit code. Each
 * command opens its input as a Document and checks Failed() before it touches the decoder; then it
 * either pulls rows through a RowReader or, for info, just measures the bytes behind the header. A
 * conversion hands rows from the reader to an ImageWriter and commits the output as its last step,
 * so an earlier failure returns with nothing committed. Info and trace, once they have printed,
 * end in FinishStandardOutput, which turns a failed write into a failed run.
 */
#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "hostlib/messages.h"
#include "hostlib/row_reader.h"
#include "output_file.h"
#include "progress.h"
#include "wbmp/header.h"

namespace znhost {

// Output is buffered, so a printf can succeed and its bytes still fail to be written; the flush
// brings that out, and ferror recalls a failure from before it.
int FinishStandardOutput(int code) {
  // Keeps a stale cause out of the message: if the flush succeeds and ferror alone is set, EIO is
  // named.
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return code;
  Report(std::string("standard output: cannot write: ") + std::strerror(errno != 0 ? errno : EIO));
  return kFileFailed;
}

bool ConvertFile(const hostlib::Module& module, const std::string& input, const std::string& output,
                 ImageFormat format, bool showProgress, int folder) {
  Document document;
  const std::string outputLabel = OutputLabel(output);
  // Not waiting for a FIFO's writer here lets a bad output name fail at once; Ready waits further
  // down.
  if (!OpenInput(input, &document, false)) {
    Report(document.Error());
    return false;
  }
  // However it is named (another path, a link, /dev/stdout, a descriptor), the input is never
  // written over: what the output's name led to is compared, before any work or wait.
  OutputFile out;
  std::string why;
  if (!out.Prepare(output, &why, folder)) {
    Report(outputLabel + ": " + why);
    return false;
  }
  if (out.Existing() != nullptr && document.input.SameFile(*out.Existing())) {
    Report(outputLabel + ": the output is the input file");
    return false;
  }
  if (!document.input.Ready(&why)) {
    Report(document.label + ": " + hostlib::ReadFailedMessage(why));
    return false;
  }
  StartDocument(module, &document);
  if (document.Failed()) {
    Report(document.Error());
    return false;
  }
  hostlib::Decoder& decoder = *document.decoder;
  const ZnImageHeader header = decoder.Header();

  // Opened once the module has accepted the header, so a refused input takes the output no further
  // than Prepare.
  if (!out.Open(&why)) {
    Report(outputLabel + ": " + why);
    return false;
  }
  // Declared after out, the writer is destroyed first and does not outlive the object that gave it
  // its stream.
  const std::unique_ptr<ImageWriter> writer = MakeWriter(format, out.File());
  // For PNG, a libpng that cannot be loaded comes to light here. PBM just puts its header in the
  // block, so its first write error comes later.
  if (!writer->Begin(header.width, header.height)) {
    Report(outputLabel + ": cannot write: " + writer->Error());
    return false;
  }

  Progress progress = Progress::ForRows(document.label, header.width, header.height, !showProgress);
  bool writeFailed = false;
  hostlib::RowReader reader(decoder, &document.input);
  reader.rows = [&](const uint8_t* row, uint32_t rowBytes, uint32_t) {
    // Remembered so that a failure of the output can be told from one of the input after the read.
    writeFailed = !writer->Row(row, rowBytes);
    return !writeFailed;
  };
  // Answering 1 hands control back between rows, to draw the bar. Without a bar the whole image
  // comes in one read.
  if (progress.Shown())
    reader.endOfRow = [&](uint32_t row) -> uint32_t { return row % progress.Step() == 0 ? 1 : 0; };
  reader.ReadToEnd([&] {
    progress.Draw(decoder.RowsDelivered());
    return true;
  });
  progress.Draw(decoder.RowsDelivered());

  const hostlib::RowsVerdict verdict = reader.Verdict();
  if (verdict.outcome == hostlib::RowsOutcome::ReadFailed ||
      verdict.outcome == hostlib::RowsOutcome::Cut) {
    Report(document.label + ": " + verdict.message);
    return false;
  }
  // After a failed Row, End is skipped. Otherwise End must succeed too: a PBM smaller than its 64
  // KiB block is first written there.
  if (writeFailed || !writer->End()) {
    Report(outputLabel + ": cannot write: " + writer->Error());
    return false;
  }
  if (verdict.outcome == hostlib::RowsOutcome::ContractBroken) {
    Report(document.label + ": " + verdict.message);
    return false;
  }
  if (!out.Commit(&why)) {
    Report(outputLabel + ": " + why);
    return false;
  }
  return true;
}

// Without a directory, files[1] and *format are used unchecked, so the invocation must hold two
// files and a format.
int Convert(const hostlib::Module& module, const Invocation& invocation) {
  WatchInterrupts();
  if (!invocation.directory.empty()) return ConvertMany(module, invocation);
  if (invocation.files[1] == "-" && StandardDescriptorClosed(STDOUT_FILENO)) {
    Report(ClosedMessage(STDOUT_FILENO));
    return kFileFailed;
  }
  return ConvertFile(module, invocation.files[0], invocation.files[1], *invocation.format,
                     !invocation.quiet)
             ? kOk
             : kFileFailed;
}

// One bad file does not end the loop: code stays at kFileFailed once set, and the remaining files
// are still described.
int Info(const hostlib::Module& module, const Invocation& invocation) {
  int code = kOk;
  for (const std::string& file : invocation.files) {
    Document document;
    OpenDocument(module, file, &document);
    nlohmann::ordered_json object;
    object["file"] = file;
    if (document.Failed()) {
      Report(document.Error());
      code = kFileFailed;
      object["accepted"] = false;
      object["error"] = document.cause;
      if (!document.reason.empty()) object["reason"] = document.reason;
    } else {
      const ZnImageHeader& header = document.decoder->Header();
      const uint32_t rowBytes = document.decoder->RowBytes();
      // Widened before multiplying: 65536 bytes per row by 65536 rows is 2^32, which 32 bits would
      // wrap to 0.
      const uint64_t imageBytes = uint64_t{rowBytes} * header.height;
      // Trailing bytes of a pipe are counted up to a limit, so that an endless input ends.
      constexpr uint64_t kTrailingCounted = 1 << 20;
      // One byte beyond the counted limit is asked for, to tell reaching it from passing it. For a
      // 100-byte image the request is 1048677 bytes: 1048676 present counts as read to the end,
      // 1048677 does not.
      const uint64_t present = document.input.RemainingBytes(imageBytes + kTrailingCounted + 1);
      const bool complete = present >= imageBytes;
      const bool readToEnd = present <= imageBytes + kTrailingCounted;
      const uint64_t trailing = complete ? present - imageBytes : 0;
      if (!complete) {
        // Numbers the first row that is not whole, from 1: 25 bytes at 10 per row give 25 / 10 + 1
        // = 3. As present is below imageBytes, rowBytes is not 0 and the result is at most the
        // height.
        Report(document.label + ": " +
               hostlib::TruncatedMessage(static_cast<uint32_t>(present / rowBytes) + 1,
                                         header.height));
        code = kFileFailed;
      }
      // Bounded by the array's size, so a name that fills it with no terminator is not read past
      // its end.
      const std::string format(
          document.fileInfo.formatName,
          strnlen(document.fileInfo.formatName, sizeof document.fileInfo.formatName));
      if (!invocation.json) {
        std::string notes = complete ? "" : ", truncated";
        if (!readToEnd)
          notes += ", more than " + std::to_string(kTrailingCounted) +
                   " bytes after the last row (not read further)";
        else if (trailing != 0)
          notes += ", " + std::to_string(trailing) +
                   (trailing == 1 ? " byte after the last row" : " bytes after the last row");
        std::printf("%s: %s, %u x %u pixels, %u %s per row%s\n", document.label.c_str(),
                    format.c_str(), header.width, header.height, rowBytes,
                    rowBytes == 1 ? "byte" : "bytes", notes.c_str());
        continue;
      }
      object["accepted"] = true;
      object["format"] = format;
      object["width"] = header.width;
      object["height"] = header.height;
      object["rowBytes"] = rowBytes;
      object["dataOffset"] = document.dataOffset;
      object["fileBytes"] = document.dataOffset + present;
      object["complete"] = complete;
      object["trailingBytes"] = trailing;
      if (!readToEnd) object["readToEnd"] = false;  // more than trailingBytes follow
    }
    // A name that is not UTF-8 is written with its invalid bytes replaced, never refused.
    if (invocation.json)
      std::printf("%s\n",
                  object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  }
  return FinishStandardOutput(code);
}

int Trace(const hostlib::Module& module, const Invocation& invocation) {
  const std::optional<uint32_t> saveAt = invocation.saveAt;
  Document document;
  // With --save-at a FIFO is refused below, so its writer is not waited for.
  if (!OpenInput(invocation.files[0], &document, !saveAt.has_value())) {
    Report(document.Error());
    return kFileFailed;
  }
  if (saveAt) {
    if (!document.input.Seekable()) {
      Report(document.label + ": trace --save-at restores a save point, " + kSavePointsNeedAPath);
      return kBadUsage;
    }
    // The tool parses the header itself so that a row out of range is refused before the module
    // decodes or a trace line is printed. A 10-row image takes 0 to 9. A header not accepted here
    // goes on to the module, whose answer decides.
    const wbmp::ParsedHeader parsed = wbmp::ParseHeader(document.input.HeaderBytes());
    if (parsed.Accepted() && *saveAt >= parsed.header.height) {
      Report("--save-at must be below the height of " + document.label + " (" +
             std::to_string(parsed.header.height) +
             (parsed.header.height == 1 ? " row)" : " rows)"));
      return kBadUsage;
    }
  }
  hostlib::TraceWriter trace(stdout);
  StartDocument(module, &document, &trace);
  if (document.Failed()) {
    // Must come before the flush, since closing adds the last trace lines; the error is reported
    // once the trace is out.
    document.decoder.reset();  // the rest of the conversation: close and free
    const int code = FinishStandardOutput(kFileFailed);
    Report(document.Error());
    return code;
  }
  hostlib::Decoder& decoder = *document.decoder;
  // The trace goes on past a cut, as a host that does not look at read counts would.
  hostlib::RowReader reader(decoder, &document.input);
  reader.stopAtCut = false;
  // Answers 1 at the save row even when it is no multiple of endOfRowEvery: with 4 and a save at
  // 6, that is rows 4, 6 and 8. Testing for 0 first avoids a remainder by zero.
  reader.endOfRow = [&](uint32_t row) -> uint32_t {
    if (saveAt && row == *saveAt) return 1;
    return invocation.endOfRowEvery != 0 && row % invocation.endOfRowEvery == 0 ? 1 : 0;
  };
  // Without --save-at the loop runs as a host's would: read again whenever the module returns.
  hostlib::SavePoint point;
  bool saved = false;
  // Runs whenever the reader hands back control; saved keeps it to a single point, even if the
  // same row count comes up again.
  auto takeSavePoint = [&] {
    if (saveAt && !saved && decoder.RowsDelivered() == *saveAt) {
      point = decoder.Save();
      saved = true;
    }
    return true;
  };
  // Covers --save-at 0, where the point is due before a row is read.
  takeSavePoint();
  reader.ReadToEnd(takeSavePoint);
  // The first pass has gone to the end; restoring delivers the later rows again. Ten rows saved at
  // 4 put rows 4 to 9 in the trace twice. If the count was not met, nothing is restored.
  if (saved) {
    decoder.Restore(point);
    reader.ReadToEnd([] { return true; });
  }
  // Taken before the reset below, as the reader works on the decoder.
  const hostlib::RowsVerdict verdict = reader.Verdict();
  const std::string problem = verdict.Complete() ? "" : document.label + ": " + verdict.message;
  document.decoder.reset();
  const int code = FinishStandardOutput(problem.empty() ? kOk : kFileFailed);
  if (!problem.empty()) Report(problem);
  return code;
}

}  // namespace znhost
