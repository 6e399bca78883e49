#include "probed_document.h"

namespace zntest {

ProbedDocument::ProbedDocument(Bytes file)
    : memory_(std::move(file)),
      host_(ProbeModule().Routines()),
      baseBlocks_(Probe().liveBlocks()),
      baseLocks_(Probe().lockBalance()) {
  record_ = Rtns().allocProc();
  if (record_ == nullptr) return;
  host_.Prepare(record_);
  // The recording host's first user value is the host itself; the second names this document.
  Rtns().setUser(reinterpret_cast<ZnUserValue>(&host_), reinterpret_cast<ZnUserValue>(this),
                 record_);
  Rtns().setSoRtn(ZN_OUT_ROW, reinterpret_cast<ZnRoutine>(&Row), record_);
  host_.AnswerEndOfRow([this](uint32_t) { return answer_ ? answer_(rows_) : 0u; });
  memory_.LogTo(&host_.Log());
}

ProbedDocument::~ProbedDocument() {
  if (record_ == nullptr) return;
  Rtns().streamClose(nullptr, record_);
  Rtns().freeProc(record_);
}

ZnStatus ProbedDocument::Open(ZnFileInfo* info) {
  ZnFileInfo scratch{};
  return Rtns().streamOpen(Stream(), 0, 0, info != nullptr ? info : &scratch, record_);
}

void ProbedDocument::Free() {
  Rtns().freeProc(record_);
  record_ = nullptr;
}

ZnStatus ProbedDocument::ReadToEnd(int limit) {
  ZnStatus status = ZN_STATUS_OK;
  for (int calls = 0; calls < limit; ++calls) {
    status = Read();
    const auto& log = host_.Log().Calls();
    if (status != ZN_STATUS_OK ||
        (!log.empty() && log.back().kind == refhost::CallKind::OutUnitEnd &&
         log.back().args[0] == ZN_END_OF_DOCUMENT))
      break;
  }
  return status;
}

std::vector<std::string> ProbedDocument::TakeLines() {
  std::vector<std::string> lines = host_.Lines();
  host_.Log().Clear();
  return lines;
}

uint32_t ZN_CALL ProbedDocument::Row(const uint8_t* row, ZnUserValue user1, ZnUserValue user2) {
  ProbedDocument& self = *reinterpret_cast<ProbedDocument*>(user2);
  const uint32_t rowBytes = self.host_.RowBytes();
  const std::size_t stride = (rowBytes + 3u) & ~std::size_t{3};
  // The row buffer is exactly one stride long, so only its start holds a whole stride.
  if (self.Locks() != 2 || Probe().insideLockedBlock(row, stride) == 0) ++self.rowsOutside_;
  ++self.rows_;
  self.host_.Log().Add({.kind = refhost::CallKind::OutRow,
                        .user1 = user1,
                        .user2 = user2,
                        .address = row,
                        .bytes = Bytes(row, row + rowBytes)});
  return 0;
}

}  // namespace zntest
