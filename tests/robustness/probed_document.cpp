#include "probed_document.h"

#include "wbmp/header.h"

namespace zntest {

ProbeBaseline::ProbeBaseline()
    : blocks(ProbeModule().MemoryProbe().liveBlocks()),
      locks(ProbeModule().MemoryProbe().lockBalance()) {}

ProbedDocument::ProbedDocument(Bytes file) : Document(std::move(file), ProbeModule()) {
  Driver().rowSink = [this](const uint8_t* row, uint32_t rowBytes, uint32_t) {
    // The row buffer is exactly one stride long, so only its start holds a whole stride.
    if (Locks() != 2 || Probe().insideLockedBlock(row, wbmp::RowStride(rowBytes)) == 0)
      ++rowsOutside_;
  };
}

}  // namespace zntest
