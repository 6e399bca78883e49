// Shared by the module tests: the loaded module and its probe build, WBMP byte builders, and a
// document driven through hostlib::Decoder over a memory stream, with every call recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hostlib/decoder.h"
#include "hostlib/module.h"
#include "tests/support/memory_stream.h"
#include "tests/support/transcript.h"

namespace zntest {

using Bytes = std::vector<uint8_t>;

// The shipped module and the probe build, loaded once for the whole run.
const hostlib::Module& ShippedModule();
const hostlib::Module& ProbeModule();

// A whole WBMP type 0 file: header, then `pixels` as they stand.
Bytes Wbmp(uint32_t width, uint32_t height, const Bytes& pixels);
// A file whose row r holds bytes r*16 + column (as 8 bits), so that every row differs.
Bytes PatternedWbmp(uint32_t width, uint32_t height);
// The rows of a WBMP built by Wbmp or PatternedWbmp.
std::vector<Bytes> RowsOf(const Bytes& file, uint32_t width, uint32_t height);

// Transcript lines the module's calls show most often, and the sequences built from them.
inline const std::string kReadByte = "read count=1 -> 0 got=1";
inline const std::string kReadNothing = "read count=1 -> 0 got=0";
inline const std::string kSeekToStart = "seek origin=0 position=0 -> 0";
inline const std::string kSeekPastFixedHeader = "seek origin=0 position=2 -> 0";
inline const std::string kEndOfDocument = "OutUnitEnd(EndOfDocument, 0) -> 0";
// An open that gets as far as the header: the type byte, the seek back, then `headerReads`
// reads of one byte.
std::vector<std::string> OpenLines(int headerReads);
// A section set-up's decoding of the header: both seeks, then `integerReads` reads of one byte.
std::vector<std::string> HeaderDecodeLines(int integerReads);
// A whole section set-up of a width x height image whose integers take `integerReads` bytes: the
// decoding, the section kind, the image header and the black and white color table.
std::vector<std::string> SectionLines(uint32_t width, uint32_t height, int integerReads);
// The reads of `rows` from a stream that hands over at most `chunk` bytes a read: each read asks
// for exactly what its row still lacks.
std::vector<std::string> ChunkedReadLines(const std::vector<Bytes>& rows, uint32_t chunk);

// A record prepared by hostlib::Decoder, over a memory stream: the stream's calls and the
// decoder's output calls go to one transcript, in the order they happen. Each routine below is
// one call of the module's; Rtns() and Record() serve the calls a test makes by hand. Closes and
// frees what it holds at the end.
class Document {
 public:
  explicit Document(Bytes file, const hostlib::Module& module = ShippedModule());
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const ZnRoutineTable& Rtns() const { return decoder_.Routines(); }
  ZnProcRecord* Record() const { return decoder_.Record(); }
  HostStream* Stream() { return stream_.Stream(); }
  support::MemoryStream& Memory() { return stream_; }
  // The host: its EndOfRow answers, its row sink, its counts.
  hostlib::Decoder& Driver() { return decoder_; }
  support::Transcript& Log() { return log_; }
  std::vector<std::string> Lines() const { return log_.Lines(); }
  // The lines of the calls of one kind, in order.
  std::vector<std::string> LinesOf(hostlib::CallKind kind) const;

  ZnStatus Open(ZnFileInfo* info = nullptr);
  ZnStatus Section() { return decoder_.Section(); }
  ZnStatus Read() { return decoder_.Read(); }
  ZnStatus Close() { return decoder_.Close(); }
  ZnStatus Tell() { return decoder_.Tell(); }
  ZnStatus Seek() { return decoder_.Seek(); }
  // ZnFreeProc; the record is gone afterwards.
  void Free() { decoder_.Free(); }
  // Reads until EndOfDocument or a status other than StatusOk (hostlib::Decoder::ReadToEnd).
  ZnStatus ReadToEnd() { return decoder_.ReadToEnd(); }
  // The number the stream will give the `nth` call of `op` from now on (1: the next one), for
  // faults aimed at a call the test names by what it is.
  uint32_t NextCall(support::StreamOp op, uint32_t nth = 1) const {
    return stream_.CallCount(op) + nth;
  }
  // Transcript lines since the last call, which then start afresh.
  std::vector<std::string> TakeLines();
  // Opens and sets up the section, then forgets what the host saw so far.
  void OpenAndSection();

 private:
  support::MemoryStream stream_;
  support::Transcript log_;
  hostlib::Decoder decoder_;  // last: it closes and frees before the rest goes
};

}  // namespace zntest
