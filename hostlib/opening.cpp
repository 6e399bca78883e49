/*
 * Turns the decoder's statuses, its noted problems and the input's read error into one Opening
 * with its message. OpenDocument prepares a decoder that holds no record, opens, sets up the
 * section, and hands the last status to Outcomes, which reports the first cause that applies. A
 * refusal is explained by parsing the header bytes again, since the status alone does not say why.
 */
#include "opening.h"

#include "messages.h"

namespace hostlib {

namespace {

Opening Failed(Outcome outcome, std::string message) {
  Opening opening;
  opening.outcome = outcome;
  opening.message = std::move(message);
  return opening;
}

// What the module's answers and the input's state come to.
Opening Outcomes(Decoder& decoder, ZnStatus status,
                 const std::function<std::vector<uint8_t>()>& headerBytes,
                 const std::function<int()>& readError) {
  // Asked first, because the module answers a failed header read with a bad-format status, and the
  // file would get the blame.
  if (readError)
    if (const int error = readError(); error != 0)
      return Failed(Outcome::ReadFailed, ReadFailedMessage(error));
  if (status == ZN_STATUS_NO_MEMORY) return Failed(Outcome::OutOfMemory, kNoRowBufferText);
  if (status != ZN_STATUS_OK) {
    const std::vector<uint8_t> header = headerBytes();
    return RefusedOpening(header);
  }
  if (!decoder.Problems().empty())
    return Failed(Outcome::ContractBroken, BrokenContractMessage(decoder.Problems().front()));
  return {};
}

}  // namespace

Opening RefusedOpening(std::span<const uint8_t> header) {
  Opening opening;
  // An empty header counts as Cut without being parsed.
  opening.refusal = header.empty() ? wbmp::Refusal::Cut : wbmp::ParseHeader(header).refusal;
  opening.outcome = opening.refusal == wbmp::Refusal::Cut ? Outcome::Cut : Outcome::Refused;
  opening.message = RefusedMessage(header);
  opening.reason = RefusalReason(header);
  return opening;
}

Opening PrepareDocument(Decoder& decoder) {
  if (decoder.Prepare()) return {};
  return decoder.Problems().empty()
             ? Failed(Outcome::OutOfMemory, kNoRecordText)
             : Failed(Outcome::Unusable, UnusableMessage(decoder.Problems().front()));
}

Opening OpenDocument(Decoder& decoder, const std::function<std::vector<uint8_t>()>& headerBytes,
                     const std::function<int()>& readError) {
  if (decoder.Record() == nullptr) {
    Opening prepared = PrepareDocument(decoder);
    if (!prepared.Accepted()) return prepared;
  }
  ZnFileInfo info{};
  ZnStatus status = decoder.Open(&info);
  // A width of 0 passes the open and is refused only here, so both statuses take the same path.
  if (status == ZN_STATUS_OK) status = decoder.Section();
  Opening opening = Outcomes(decoder, status, headerBytes, readError);
  opening.fileInfo = info;
  return opening;
}

}  // namespace hostlib
