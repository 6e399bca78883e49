// A record on the probe module, prepared as a host prepares it, over a memory stream that logs
// into the host's transcript. Its OutRow checks, while the row buffer is locked, that the row
// lies inside that locked block, and records the row like the other calls. The probe's counts
// are taken relative to the moment the document was made, so each test sees only its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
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

  static const refhost::Module::Probe& Probe() { return ProbeModule().MemoryProbe(); }
  // The EndOfRow answer after row n, counted from 1 over the document's life.
  void AnswerEndOfRow(std::function<uint32_t(uint32_t)> answer) { answer_ = std::move(answer); }

  // Blocks and locks this document holds now (the record is one block, locked for its life).
  uint32_t Blocks() const { return Probe().liveBlocks() - blocks; }
  int32_t Locks() const { return Probe().lockBalance() - locks; }
  // OutRow calls whose row was not the start of a locked block holding the whole row.
  int RowsOutsideBuffer() const { return rowsOutside_; }

 private:
  static uint32_t ZN_CALL Row(const uint8_t* row, ZnUserValue user1, ZnUserValue user2);

  std::function<uint32_t(uint32_t)> answer_;
  uint32_t rows_ = 0;
  int rowsOutside_ = 0;
};

}  // namespace zntest
