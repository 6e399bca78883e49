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

const std::vector<SweepFile>& SweepFiles() {
  static const std::vector<SweepFile> files = {
      {"1x1", {0x00, 0x00, 0x01, 0x01, 0x80}},
      {"9x2", PatternedWbmp(9, 2)},
      {"20x3 with four-byte width",
       {0x00, 0x00, 0x80, 0x80, 0x80, 0x14, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"200x4", PatternedWbmp(200, 4)},
  };
  return files;
}

}  // namespace zntest
