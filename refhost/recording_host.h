// Output routines that record every call, with its arguments and user values, into a
// Transcript, and answer OutUnitEnd(EndOfRow) from a script.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "../host/zn_filter.h"
#include "transcript.h"

namespace refhost {

class RecordingHost {
 public:
  // The second user value every record prepared here carries; the first is this object.
  static constexpr ZnUserValue kUserTag = 0x5A4E5553;

  explicit RecordingHost(const ZnRoutineTable& routines) : routines_(routines) {}
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  // ZnLocalUp, ZnSetUser(this, kUserTag) and the seven output routines the module calls.
  void Prepare(ZnProcRecord* record);

  // The answer to the EndOfRow notice after row `rowNumber` (counted from 1 over the host's
  // life); by default 0, so that a read runs on to the end of the document.
  void AnswerEndOfRow(std::function<uint32_t(uint32_t rowNumber)> answer) {
    endOfRowAnswer_ = std::move(answer);
  }
  void AnswerEndOfDocument(uint32_t answer) { endOfDocumentAnswer_ = answer; }

  Transcript& Log() { return transcript_; }
  std::vector<std::string> Lines() const { return transcript_.Lines(); }
  // The bytes of every OutRow call so far, in order.
  std::vector<std::vector<uint8_t>> Rows() const;
  int CountOf(CallKind kind) const;

  // Bytes of one row, from the last image header's width.
  uint32_t RowBytes() const { return rowBytes_; }

 private:
  static RecordingHost& Self(ZnUserValue user1) { return *reinterpret_cast<RecordingHost*>(user1); }
  void Record(Call call, ZnUserValue user1, ZnUserValue user2);

  static uint32_t ZN_CALL UnitEnd(uint32_t kind, uint32_t zero, ZnUserValue, ZnUserValue);
  static uint32_t ZN_CALL SectionKind(uint32_t, uint32_t, uint32_t, ZnUserValue, ZnUserValue);
  static uint32_t ZN_CALL ImageHeader(const ZnImageHeader*, ZnUserValue, ZnUserValue);
  static uint32_t ZN_CALL ColorBegin(ZnUserValue, ZnUserValue);
  static uint32_t ZN_CALL ColorEntry(uint32_t, uint32_t, uint32_t, ZnUserValue, ZnUserValue);
  static uint32_t ZN_CALL ColorEnd(ZnUserValue, ZnUserValue);
  static uint32_t ZN_CALL Row(const uint8_t*, ZnUserValue, ZnUserValue);

  const ZnRoutineTable& routines_;
  Transcript transcript_;
  std::function<uint32_t(uint32_t)> endOfRowAnswer_;
  uint32_t endOfDocumentAnswer_ = 0;
  uint32_t rowsSeen_ = 0;
  uint32_t rowBytes_ = 0;
};

}  // namespace refhost
