// A document on the probe module whose row sink checks, while the row buffer is locked, that each
// row lies inside that locked block. The probe's counts are taken relative to the moment the
// document was made, so each test sees only its own.
#pragma once

#include <cstdint>
#include <vector>

#include "../module_fixture.h"

namespace zntest {

// The probe's counts when a document is made, taken before its record is allocated.
struct ProbeBaseline {
  ProbeBaseline();
  uint32_t blocks;
  int32_t locks;
};

class ProbedDocument : private ProbeBaseline, public Document {
 public:
  // Allocates the record; Record() is null when the probe made that allocation fail.
  explicit ProbedDocument(Bytes file);

  static const hostlib::Module::Probe& Probe() { return ProbeModule().MemoryProbe(); }

  // Blocks and locks this document holds now (the record is one block, locked for its life).
  uint32_t Blocks() const { return Probe().liveBlocks() - blocks; }
  int32_t Locks() const { return Probe().lockBalance() - locks; }
  // OutRow calls whose row was not the start of a locked block holding the whole row.
  int RowsOutsideBuffer() const { return rowsOutside_; }

 private:
  int rowsOutside_ = 0;
};

// Small files whose header and rows every stream fault is tried on: one row of one byte, two
// short rows, a width in four bytes, wide rows.
struct SweepFile {
  const char* name;
  Bytes bytes;
};
const std::vector<SweepFile>& SweepFiles();

}  // namespace zntest
