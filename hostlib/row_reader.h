// Reading a document's rows: the one loop every host runs once the document is open, and the
// one outcome it ends in, with the message the user is shown (from messages.h). The reader
// watches the input for a read that came up short (the file is cut at that row) or failed, and
// the decoder for departures from the host contract; the host says what becomes of each row,
// when a read returns to it, and maps the outcome to its own errors.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "decoder.h"
#include "input.h"

namespace hostlib {

enum class RowsOutcome {
  Complete,        // every row came, then EndOfDocument
  Cut,             // the input ends inside row `row`: the rows before it are whole
  ReadFailed,      // the input could not be read (`error`, the input's code)
  ContractBroken,  // the module answered, but not as the host contract says
  Stopped,         // the host stopped the reading (its own failure, which it reports)
};

struct RowsVerdict {
  RowsOutcome outcome = RowsOutcome::Complete;
  uint32_t row = 0;     // Cut: the first row the input does not hold whole
  int error = 0;        // ReadFailed
  std::string message;  // for Cut, ReadFailed and ContractBroken
  std::string problem;  // ContractBroken: the departure, as the decoder noted it
  bool Complete() const { return outcome == RowsOutcome::Complete; }
};

// Which verdict the host asks for.
enum class RowsSoFar {
  Finished,    // the host reads no further: a document without EndOfDocument is a broken contract
  Midway,      // more reads may follow: only what has gone wrong already
  InputEnded,  // the host's input has ended: the rows still missing make a cut
};

class RowReader {
 public:
  // `input` tells cuts and failures; without one (a host whose source never runs dry), only
  // the host can say the input ended (RowsSoFar::InputEnded). The reader takes the decoder's
  // rowSink and endOfRowAnswer.
  RowReader(Decoder& decoder, Input* input);
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  // Each row, numbered from 1, up to the header's height; with stopAtCut only the rows the input
  // holds whole. Answering false stops the reading.
  std::function<bool(const uint8_t* row, uint32_t rowBytes, uint32_t number)> rows;
  // The host's answer to EndOfRow after row `row` (Decoder::endOfRowAnswer). The reader answers
  // 1 itself once reading on is of no use (Done); without a host's answer, EndOfRow is answered
  // 0 until then, and no call is made for it.
  std::function<uint32_t(uint32_t row)> endOfRow;
  // Whether the reading ends at a cut, or reads on as the module delivers (the missing part
  // white).
  bool stopAtCut = true;

  // ZnStreamRead until EndOfDocument, a cut (with stopAtCut), the host's stop, or a read that
  // returned without being asked to. `between` runs whenever a read returned at the host's
  // request and may stop the reading by answering false.
  void ReadToEnd(const std::function<bool()>& between = {});
  // One ZnStreamRead, for hosts that take the rows a band at a time.
  ZnStatus ReadOnce();
  // Whether reading on is of no use: the host stopped, or the input was cut with stopAtCut.
  bool Done() const { return stopped_ || (stopAtCut && cutAt_ != 0); }
  // The first row the input did not hold whole, 0 while there is none.
  uint32_t CutAt() const { return cutAt_; }

  // The outcome, in this order: a failed read, a cut, a broken contract, the host's stop.
  RowsVerdict Verdict(RowsSoFar soFar = RowsSoFar::Finished) const;

 private:
  // Has EndOfRow answered 1 from now on.
  void StopReading();

  Decoder& decoder_;
  Input* input_;
  uint32_t cutAt_ = 0;
  bool stopped_ = false;
};

}  // namespace hostlib
