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

class ProbedDocument {
 public:
  // Allocates the record; Record() is null when the probe made that allocation fail.
  explicit ProbedDocument(Bytes file);
  // Closes and frees what a test left held, so that the next test starts clean.
  ~ProbedDocument();
  ProbedDocument(const ProbedDocument&) = delete;
  ProbedDocument& operator=(const ProbedDocument&) = delete;

  static const refhost::Module::Probe& Probe() { return ProbeModule().MemoryProbe(); }
  const ZnRoutineTable& Rtns() const { return ProbeModule().Routines(); }
  ZnProcRecord* Record() const { return record_; }
  HostStream* Stream() { return memory_.Stream(); }
  refhost::MemoryStream& Memory() { return memory_; }
  refhost::RecordingHost& Host() { return host_; }

  ZnStatus Open(ZnFileInfo* info = nullptr);
  ZnStatus Section() { return Rtns().streamSection(Stream(), record_); }
  ZnStatus Read() { return Rtns().streamRead(Stream(), record_); }
  ZnStatus Close() { return Rtns().streamClose(Stream(), record_); }
  ZnStatus Tell() { return Rtns().streamTell(Stream(), record_); }
  ZnStatus Seek() { return Rtns().streamSeek(Stream(), record_); }
  // ZnFreeProc; the record is gone afterwards.
  void Free();
  // Reads until EndOfDocument; answers ZnStreamRead's status of the last call.
  ZnStatus ReadToEnd(int limit = 1000);
  // The EndOfRow answer after row n, counted from 1 over the document's life.
  void AnswerEndOfRow(std::function<uint32_t(uint32_t)> answer) { answer_ = std::move(answer); }

  // Blocks and locks this document holds now (the record is one block, locked for its life).
  uint32_t Blocks() const { return Probe().liveBlocks() - baseBlocks_; }
  int32_t Locks() const { return Probe().lockBalance() - baseLocks_; }
  // OutRow calls whose row was not the start of a locked block holding the whole row.
  int RowsOutsideBuffer() const { return rowsOutside_; }
  // Transcript lines since the last call, which then start afresh.
  std::vector<std::string> TakeLines();

 private:
  static uint32_t ZN_CALL Row(const uint8_t* row, ZnUserValue user1, ZnUserValue user2);

  refhost::MemoryStream memory_;
  refhost::RecordingHost host_;
  ZnProcRecord* record_ = nullptr;
  uint32_t baseBlocks_;
  int32_t baseLocks_;
  std::function<uint32_t(uint32_t)> answer_;
  uint32_t rows_ = 0;
  int rowsOutside_ = 0;
};

}  // namespace zntest
