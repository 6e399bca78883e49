// The one host driver: drives one document through the module in the host's calling order:
// routine table, record, output routines, open, section set-up, reads until EndOfDocument, save
// points, close, free. It owns the seven output routines. The host decides what happens to each
// row (rowSink), when a read returns to it (endOfRowAnswer) and what it hears of every output
// call (callSink: the tests record them all). Every departure from the host contract that the
// decoder can see is noted in Problems(). With a TraceWriter, every call between host and module
// is written as it happens, without addresses: the host's own objects appear by name (stream,
// record, host).
//
// Close, Tell, Seek and Free make one call each, for hosts and tests that call the module out of
// the usual order; Routines() and Record() serve calls the decoder does not make itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "module.h"
#include "trace_writer.h"
#include "wbmp/header.h"
#include "znwbmp/zn_filter.h"
#include "znwbmp/zn_order.h"

namespace hostlib {

struct SavePoint {
  std::array<uint8_t, ZN_SAVE_BLOCK_SIZE> saveBlock{};
  std::array<uint8_t, ZN_SECTION_BLOCK_SIZE> sectionBlock{};
  uint32_t rowsDelivered = 0;  // the host's own count when the point was taken
};

class Decoder {
 public:
  // The second user value; the first is the decoder itself.
  static constexpr ZnUserValue kUserTag = 0x5A4E4853;

  Decoder(const Module& module, HostStream* stream, TraceWriter* trace = nullptr);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // ZnGetRtns, ZnAllocProc, ZnLocalUp, ZnSetUser and ZnSetSoRtn for the seven routines the
  // module calls. False when the routine table lacks a routine or the module gave no record.
  bool Prepare();
  ZnStatus Open(ZnFileInfo* info);
  ZnStatus Section();
  // One ZnStreamRead.
  ZnStatus Read();
  // ZnStreamRead until EndOfDocument. `between` runs whenever a read returned early and may
  // stop the loop by answering false; a read that neither ends the document nor was asked to
  // return early, or a status other than StatusOk, also stops it.
  ZnStatus ReadToEnd(const std::function<bool()>& between = {});
  SavePoint Save();
  ZnStatus Restore(const SavePoint& point);
  // ZnStreamClose when a section was set up, then ZnLocalDown and ZnFreeProc.
  void Finish();

  // ZnStreamClose alone.
  ZnStatus Close();
  // ZnStreamTell alone: the record keeps the position in its save block.
  ZnStatus Tell();
  // ZnStreamSeek alone, to the position the record's save block holds: the pass goes on from
  // there, so EndOfDocument is looked for afresh. The row count goes on too (Restore sets it).
  ZnStatus Seek();
  // ZnFreeProc alone, whatever the record holds; the record is gone afterwards.
  void Free();

  // The answer to EndOfRow after row `row` (counted from 1 in the document); 0 by default.
  std::function<uint32_t(uint32_t row)> endOfRowAnswer;
  // The answer to EndOfDocument; the module does not read it.
  uint32_t endOfDocumentAnswer = 0;
  // Every row, with its number in the document (from 1).
  std::function<void(const uint8_t* row, uint32_t rowBytes, uint32_t row_number)> rowSink;
  // Every output call, once the decoder has taken it in: its arguments, the answer given, the
  // user values it came with and the address handed over (OutRow and OutImageHeader carry their
  // bytes too).
  std::function<void(const Call& call)> callSink;

  const ZnRoutineTable& Routines() const { return table_; }
  // Null before Prepare, when the module gave none, and after Free or Finish.
  ZnProcRecord* Record() const { return record_; }
  bool HasHeader() const { return hasHeader_; }
  const ZnImageHeader& Header() const { return header_; }
  uint32_t RowBytes() const { return wbmp::RowBytes(header_.width); }
  // Rows of the document the host has received, counted on from a restored save point.
  uint32_t RowsDelivered() const { return rowsDelivered_; }
  bool EndOfDocument() const { return endOfDocuments_ > 0; }
  // Whether the last EndOfRow of the last read was answered 1.
  bool AskedToReturn() const { return askedToReturn_; }
  // ZnStreamRead calls since the section set-up or the last restore.
  uint32_t ReadCalls() const { return readCalls_; }
  const std::vector<std::string>& Problems() const { return problems_; }

 private:
  struct Installed;
  static const Installed kInstalled[7];

  static Decoder& Self(ZnUserValue user1) { return *reinterpret_cast<Decoder*>(user1); }
  void CheckUser(ZnUserValue user1, ZnUserValue user2, const char* routine);
  // OutUnitEnd and OutRow the whole way.
  uint32_t EndOfUnit(uint32_t kind, uint32_t zero, ZnUserValue user1, ZnUserValue user2);
  void TakeRow(const uint8_t* row, ZnUserValue user1, ZnUserValue user2);
  void Problem(std::string text);
  // Whether output calls are written or handed on at all: rows are copied only then.
  bool Listening() const { return trace_ != nullptr || callSink != nullptr; }
  // Makes the Call, with `bytes` bytes from `address`, for the call sink and the trace.
  void Output(CallKind kind, std::array<uint32_t, 3> args, uint32_t answer, const void* address,
              std::size_t bytes, ZnUserValue user1, ZnUserValue user2);
  std::string RoutineName(ZnRoutine routine) const;

  static uint32_t ZN_CALL UnitEnd(uint32_t kind, uint32_t zero, ZnUserValue, ZnUserValue);
  static uint32_t ZN_CALL SectionKind(uint32_t, uint32_t, uint32_t, ZnUserValue, ZnUserValue);
  static uint32_t ZN_CALL ImageHeader(const ZnImageHeader*, ZnUserValue, ZnUserValue);
  static uint32_t ZN_CALL ColorBegin(ZnUserValue, ZnUserValue);
  static uint32_t ZN_CALL ColorEntry(uint32_t, uint32_t, uint32_t, ZnUserValue, ZnUserValue);
  static uint32_t ZN_CALL ColorEnd(ZnUserValue, ZnUserValue);
  static uint32_t ZN_CALL Row(const uint8_t*, ZnUserValue, ZnUserValue);

  const Module& module_;
  HostStream* stream_;
  TraceWriter* trace_;
  ZnRoutineTable table_{};
  ZnProcRecord* record_ = nullptr;
  // The record's state as zn_order.h's table has it from the decoder's calls and answers. An open
  // or close made by hand beside the decoder goes unseen until a set-up here shows the state
  // again; a set-up by hand is followed by reads by hand (the decoder's counts start at its own).
  ZnDocumentState state_ = ZN_DOCUMENT_UNOPENED;
  bool sectioned_ = false;

  bool hasHeader_ = false;
  ZnImageHeader header_{};
  uint32_t colorEntries_ = 0;
  uint32_t rowsDelivered_ = 0;
  uint32_t endOfDocuments_ = 0;
  uint32_t readCalls_ = 0;
  uint32_t rowsThisCall_ = 0;
  bool inRead_ = false;
  bool askedToReturn_ = false;  // the last EndOfRow of this read was answered 1
  // Inside a ZnStreamRead that began with a header, before the end of the document, with no
  // answer to ask for, no sink and no trace (so nothing of the host's runs that could set one),
  // until a row or an OutUnitEnd comes that is not an in-turn row or EndOfRow: every check such
  // a row and its EndOfRow get would pass, so none is made.
  bool quiet_ = false;
  std::vector<std::string> problems_;
};

}  // namespace hostlib
