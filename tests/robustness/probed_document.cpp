#include "probed_document.h"

namespace zntest {

ProbeBaseline::ProbeBaseline()
    : blocks(ProbeModule().MemoryProbe().liveBlocks()),
      locks(ProbeModule().MemoryProbe().lockBalance()) {}

ProbedDocument::ProbedDocument(Bytes file) : Document(std::move(file), ProbeModule()) {
  if (Record() == nullptr) return;
  // The recording host's first user value is the host itself; the second names this document.
  Rtns().setUser(reinterpret_cast<ZnUserValue>(&Host()), reinterpret_cast<ZnUserValue>(this),
                 Record());
  Rtns().setSoRtn(ZN_OUT_ROW, reinterpret_cast<ZnRoutine>(&Row), Record());
  Host().AnswerEndOfRow([this](uint32_t) { return answer_ ? answer_(rows_) : 0u; });
}

uint32_t ZN_CALL ProbedDocument::Row(const uint8_t* row, ZnUserValue user1, ZnUserValue user2) {
  ProbedDocument& self = *reinterpret_cast<ProbedDocument*>(user2);
  const uint32_t rowBytes = self.Host().RowBytes();
  const std::size_t stride = (rowBytes + 3u) & ~std::size_t{3};
  // The row buffer is exactly one stride long, so only its start holds a whole stride.
  if (self.Locks() != 2 || Probe().insideLockedBlock(row, stride) == 0) ++self.rowsOutside_;
  ++self.rows_;
  self.Host().Log().Add({.kind = refhost::CallKind::OutRow,
                         .user1 = user1,
                         .user2 = user2,
                         .address = row,
                         .bytes = Bytes(row, row + rowBytes)});
  return 0;
}

}  // namespace zntest
