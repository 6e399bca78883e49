/*
 * Drives the decoder's reads and settles how the rows ended. The constructor hooks rowSink, which
 * looks for a cut before the host's callback sees the row. What it finds stays in cutAt_ and
 * stopped_, from which Done ends the loop and has EndOfRow answer 1. Verdict weighs these marks
 * against the state of the input and the decoder.
 */
#include "row_reader.h"

#include "messages.h"

namespace hostlib {

RowReader::RowReader(Decoder& decoder, Input* input) : decoder_(decoder), input_(input) {
  // The lambda holds this, so the reader must live as long as the decoder may call the sink.
  decoder_.rowSink = [this](const uint8_t* row, uint32_t rowBytes, uint32_t number) {
    // Only the first short read counts: if it shows at row 5, cutAt_ stays 5 whatever follows.
    if (cutAt_ == 0 && input_ != nullptr && input_->ShortReads() != 0) [[unlikely]] {
      cutAt_ = number;
      if (stopAtCut) StopReading();
    }
    // Rows past the header's height are the module's fault, which the decoder notes.
    if (Done() || number > decoder_.Header().height) return;
    if (rows && !rows(row, rowBytes, number)) {
      stopped_ = true;
      StopReading();
    }
  };
}

void RowReader::StopReading() {
  // Without an answer of the host's to ask, none is asked for each row until now.
  if (!endOfRow) decoder_.endOfRowAnswer = [](uint32_t) { return 1u; };
}

ZnStatus RowReader::ReadOnce() {
  // Drops the 1 that an earlier stop may have left, which would end this read after one row.
  decoder_.endOfRowAnswer = nullptr;
  if (endOfRow)
    decoder_.endOfRowAnswer = [this](uint32_t row) -> uint32_t {
      return Done() ? 1 : endOfRow(row);
    };
  else if (Done())
    StopReading();
  return decoder_.Read();
}

void RowReader::ReadToEnd(const std::function<bool()>& between) {
  // As Decoder::ReadToEnd, and no further than a cut or the host's stop.
  while (!decoder_.EndOfDocument() && !Done()) {
    if (ReadOnce() != ZN_STATUS_OK) break;
    // A return nobody asked for ends the loop here rather than starting another read.
    if (decoder_.EndOfDocument() || Done() || !decoder_.AskedToReturn()) break;
    if (between && !between()) {
      stopped_ = true;
      break;
    }
  }
}

RowsVerdict RowReader::Verdict(RowsSoFar soFar) const {
  RowsVerdict verdict;
  if (input_ != nullptr && input_->ReadError() != 0) {
    verdict.outcome = RowsOutcome::ReadFailed;
    verdict.error = input_->ReadError();
    verdict.message = input_->ReadErrorMessage();
    return verdict;
  }
  const uint32_t height = decoder_.Header().height;
  // When the input has ended with 6 of 10 rows delivered and no cut seen, row 7 becomes the cut.
  uint32_t cut = cutAt_;
  if (cut == 0 && soFar == RowsSoFar::InputEnded && decoder_.RowsDelivered() < height)
    cut = decoder_.RowsDelivered() + 1;
  if (cut != 0) {
    verdict.outcome = RowsOutcome::Cut;
    verdict.row = cut;
    verdict.message = TruncatedMessage(cut, height);
    return verdict;
  }
  std::string problem;
  if (!decoder_.Problems().empty())
    problem = decoder_.Problems().front();
  else if (soFar == RowsSoFar::Finished && !stopped_ && !decoder_.EndOfDocument())
    problem = "no EndOfDocument after row " + std::to_string(decoder_.RowsDelivered());
  if (!problem.empty()) {
    verdict.outcome = RowsOutcome::ContractBroken;
    verdict.message = BrokenContractMessage(problem);
    verdict.problem = problem;
    return verdict;
  }
  if (stopped_) verdict.outcome = RowsOutcome::Stopped;
  return verdict;
}

}  // namespace hostlib
