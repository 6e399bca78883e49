/*
 * Registers static output routines in a module's record and turns each call they receive into one
 * transcript entry. The first user value carries the host's address, which is how a static routine
 * finds its object. The image header sets the row size with which later row calls copy their
 * bytes, so it has to come before the rows. The running row count is what the end-of-row script is
 * asked about.
 */
#include "recording_host.h"

#include <algorithm>
#include <cstring>

namespace refhost {

namespace {

// setSoRtn takes one pointer type for routines of differing signatures, so each must be called
// back through its real one.
template <typename Fn>
ZnRoutine AsRoutine(Fn routine) {
  return reinterpret_cast<ZnRoutine>(routine);
}

}  // namespace

void RecordingHost::Prepare(ZnProcRecord* record) {
  uint32_t hostWord = 0;
  routines_.localUp(0, &hostWord, record);
  // The record now refers to this object, which must outlive any call the module makes with it.
  routines_.setUser(reinterpret_cast<ZnUserValue>(this), kUserTag, record);
  routines_.setSoRtn(ZN_OUT_UNIT_END, AsRoutine(&UnitEnd), record);
  routines_.setSoRtn(ZN_OUT_SECTION_KIND, AsRoutine(&SectionKind), record);
  routines_.setSoRtn(ZN_OUT_IMAGE_HEADER, AsRoutine(&ImageHeader), record);
  routines_.setSoRtn(ZN_OUT_COLOR_BEGIN, AsRoutine(&ColorBegin), record);
  routines_.setSoRtn(ZN_OUT_COLOR_ENTRY, AsRoutine(&ColorEntry), record);
  routines_.setSoRtn(ZN_OUT_COLOR_END, AsRoutine(&ColorEnd), record);
  routines_.setSoRtn(ZN_OUT_ROW, AsRoutine(&Row), record);
}

std::vector<std::vector<uint8_t>> RecordingHost::Rows() const {
  std::vector<std::vector<uint8_t>> rows;
  for (const Call& call : transcript_.Calls())
    if (call.kind == CallKind::OutRow) rows.push_back(call.bytes);
  return rows;
}

int RecordingHost::CountOf(CallKind kind) const {
  const auto& calls = transcript_.Calls();
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [kind](const Call& c) { return c.kind == kind; }));
}

void RecordingHost::Record(Call call, ZnUserValue user1, ZnUserValue user2) {
  call.user1 = user1;
  call.user2 = user2;
  transcript_.Add(std::move(call));
}

uint32_t ZN_CALL RecordingHost::UnitEnd(uint32_t kind, uint32_t zero, ZnUserValue u1,
                                        ZnUserValue u2) {
  RecordingHost& self = Self(u1);
  uint32_t answer = 0;
  // Row has already counted the row just delivered, so the script sees 1 after the first. Without
  // a script the answer stays 0.
  if (kind == ZN_END_OF_ROW && self.endOfRowAnswer_) answer = self.endOfRowAnswer_(self.rowsSeen_);
  if (kind == ZN_END_OF_DOCUMENT) answer = self.endOfDocumentAnswer_;
  // Recorded after the script ran, so the entry can hold the answer; the script itself does not
  // yet see this call in the log.
  self.Record({.kind = CallKind::OutUnitEnd, .args = {kind, zero, 0}, .answer = answer}, u1, u2);
  return answer;
}

uint32_t ZN_CALL RecordingHost::SectionKind(uint32_t kind, uint32_t a, uint32_t b, ZnUserValue u1,
                                            ZnUserValue u2) {
  Self(u1).Record({.kind = CallKind::OutSectionKind, .args = {kind, a, b}}, u1, u2);
  return 0;
}

uint32_t ZN_CALL RecordingHost::ImageHeader(const ZnImageHeader* header, ZnUserValue u1,
                                            ZnUserValue u2) {
  RecordingHost& self = Self(u1);
  const auto* bytes = reinterpret_cast<const uint8_t*>(header);
  // One bit per pixel, rounded up to whole bytes: width 9 gives 16 / 8 = 2.
  self.rowBytes_ = (header->width + 7) / 8;
  self.Record({.kind = CallKind::OutImageHeader,
               .address = header,
               .bytes = std::vector<uint8_t>(bytes, bytes + sizeof(ZnImageHeader))},
              u1, u2);
  return 0;
}

uint32_t ZN_CALL RecordingHost::ColorBegin(ZnUserValue u1, ZnUserValue u2) {
  Self(u1).Record({.kind = CallKind::OutColorBegin}, u1, u2);
  return 0;
}

uint32_t ZN_CALL RecordingHost::ColorEntry(uint32_t r, uint32_t g, uint32_t b, ZnUserValue u1,
                                           ZnUserValue u2) {
  Self(u1).Record({.kind = CallKind::OutColorEntry, .args = {r, g, b}}, u1, u2);
  return 0;
}

uint32_t ZN_CALL RecordingHost::ColorEnd(ZnUserValue u1, ZnUserValue u2) {
  Self(u1).Record({.kind = CallKind::OutColorEnd}, u1, u2);
  return 0;
}

uint32_t ZN_CALL RecordingHost::Row(const uint8_t* row, ZnUserValue u1, ZnUserValue u2) {
  RecordingHost& self = Self(u1);
  // Never reset here, so numbering continues across documents and records.
  ++self.rowsSeen_;
  self.Record({.kind = CallKind::OutRow,
               .address = row,
               .bytes = std::vector<uint8_t>(row, row + self.rowBytes_)},
              u1, u2);
  return 0;
}

}  // namespace refhost
