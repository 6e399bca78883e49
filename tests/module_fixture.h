// Shared by the module tests: the loaded module and its probe build, WBMP byte builders, and a
// record set up through the routine table with a recording host.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "refhost/memory_stream.h"
#include "refhost/module.h"
#include "refhost/recording_host.h"

namespace zntest {

using Bytes = std::vector<uint8_t>;

// The shipped module and the probe build, loaded once for the whole run.
const refhost::Module& ShippedModule();
const refhost::Module& ProbeModule();

// The bytes of a WBMP multi-byte integer in its shortest form.
Bytes EncodeInteger(uint32_t value);
// A whole WBMP type 0 file: header, then `pixels` as they stand.
Bytes Wbmp(uint32_t width, uint32_t height, const Bytes& pixels);
// A file whose row r holds bytes r*16 + column (as 8 bits), so that every row differs.
Bytes PatternedWbmp(uint32_t width, uint32_t height);
// The rows of a WBMP built by Wbmp or PatternedWbmp.
std::vector<Bytes> RowsOf(const Bytes& file, uint32_t width, uint32_t height);

// A record prepared as a host prepares it, over a memory stream that logs into the host's
// transcript. Closes and frees what it holds at the end.
class Document {
 public:
  explicit Document(Bytes file, const refhost::Module& module = ShippedModule());
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const ZnRoutineTable& Rtns() const { return module_.Routines(); }
  ZnProcRecord* Record() const { return record_; }
  HostStream* Stream() { return stream_.Stream(); }
  refhost::MemoryStream& Memory() { return stream_; }
  refhost::RecordingHost& Host() { return host_; }

  ZnStatus Open(ZnFileInfo* info = nullptr);
  ZnStatus Section() { return Rtns().streamSection(Stream(), record_); }
  ZnStatus Read() { return Rtns().streamRead(Stream(), record_); }
  ZnStatus Close() { return Rtns().streamClose(Stream(), record_); }
  ZnStatus Tell() { return Rtns().streamTell(Stream(), record_); }
  ZnStatus Seek() { return Rtns().streamSeek(Stream(), record_); }
  // ZnFreeProc; the record is gone afterwards.
  void Free();
  // Reads until EndOfDocument or a status other than StatusOk, at most `limit` calls; answers
  // the last call's status.
  ZnStatus ReadToEnd(int limit = 1 << 20);
  // Transcript lines since the last call, which then start afresh.
  std::vector<std::string> TakeLines();
  // Opens and sets up the section, then forgets what the host saw so far.
  void OpenAndSection();

 private:
  const refhost::Module& module_;
  refhost::MemoryStream stream_;
  refhost::RecordingHost host_;
  ZnProcRecord* record_ = nullptr;
};

}  // namespace zntest
