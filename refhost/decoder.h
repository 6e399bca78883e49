// Drives one document through the module in the host's calling order: routine table, record,
// output routines, open, section set-up, reads until EndOfDocument, save points, close, free.
// The host decides what happens to each row (rowSink) and when a read returns to it
// (endOfRowAnswer). Every departure from the host contract that the decoder can see is noted
// in Problems(). With a TraceWriter, every call between host and module is written as it
// happens, without addresses: the host's own objects appear by name (stream, record, host).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../host/zn_filter.h"
#include "module.h"
#include "trace_writer.h"

namespace refhost {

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

  // The answer to EndOfRow after row `row` (counted from 1 in the document); 0 by default.
  std::function<uint32_t(uint32_t row)> endOfRowAnswer;
  // Every row, with its number in the document (from 1).
  std::function<void(const uint8_t* row, uint32_t rowBytes, uint32_t row_number)> rowSink;

  const ZnRoutineTable& Routines() const { return table_; }
  bool HasHeader() const { return hasHeader_; }
  const ZnImageHeader& Header() const { return header_; }
  uint32_t RowBytes() const { return (header_.width + 7) / 8; }
  // Rows of the document the host has received, counted on from a restored save point.
  uint32_t RowsDelivered() const { return rowsDelivered_; }
  bool EndOfDocument() const { return endOfDocuments_ > 0; }
  // ZnStreamRead calls since the section set-up or the last restore.
  uint32_t ReadCalls() const { return readCalls_; }
  const std::vector<std::string>& Problems() const { return problems_; }

 private:
  static Decoder& Self(ZnUserValue user1) { return *reinterpret_cast<Decoder*>(user1); }
  void CheckUser(ZnUserValue user1, ZnUserValue user2, const char* routine);
  void Problem(std::string text);
  void Host(const Call& call);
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
  std::vector<std::string> problems_;
};

}  // namespace refhost
