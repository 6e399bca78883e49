/*
 * Builds WBMP files and the transcript text expected from decoding them, and runs the decode that
 * leaves such a transcript. Wbmp puts the header before the pixels, and RowsOf finds the rows
 * again by encoding the same header, so both need the same width and height. Document joins a
 * memory stream and a decoder to one log: the decoder is connected first, the stream only once the
 * record is prepared.
 */
#include "module_fixture.h"

#include <algorithm>

#include "wbmp/encode.h"

namespace zntest {

namespace {

// The module is allocated and never deleted, so the reference stays good until the process ends. A
// failed load reports the module's own error and then aborts, as there is no module to return.
const hostlib::Module& LoadBeside(const char* fileName) {
  auto* module = new hostlib::Module(hostlib::ProgramDirectory() + fileName);
  if (!module->Loaded()) {
    ADD_FAILURE() << module->Error();
    std::abort();
  }
  return *module;
}

}  // namespace

const hostlib::Module& ShippedModule() {
  static const hostlib::Module& module = LoadBeside(hostlib::ModuleFileName());
  return module;
}

const hostlib::Module& ProbeModule() {
  static const hostlib::Module& module = LoadBeside(hostlib::ProbeModuleFileName());
  return module;
}

Bytes Wbmp(uint32_t width, uint32_t height, const Bytes& pixels) {
  const wbmp::EncodedBytes header = wbmp::EncodeHeader(width, height);
  Bytes file(header.View().begin(), header.View().end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

Bytes PatternedWbmp(uint32_t width, uint32_t height) {
  const uint32_t rowBytes = wbmp::RowBytes(width);
  Bytes pixels(std::size_t{rowBytes} * height);
  // Row 1 starts at 17 and row 15 at 241; the cast keeps the low 8 bits, so row 16 starts at 1
  // again, like row 0.
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < rowBytes; ++c)
      pixels[std::size_t{r} * rowBytes + c] = static_cast<uint8_t>(r * 16 + c + 1);
  return Wbmp(width, height, pixels);
}

std::vector<Bytes> RowsOf(const Bytes& file, uint32_t width, uint32_t height) {
  const std::size_t rowBytes = wbmp::RowBytes(width);
  const std::size_t header = wbmp::EncodeHeader(width, height).size;
  std::vector<Bytes> rows;
  for (uint32_t r = 0; r < height; ++r) {
    // For 9 x 3 the header takes 4 bytes and a row 2, so row 1 starts at byte 6. The end is not
    // checked here: the file must hold all its rows.
    auto begin = file.begin() + static_cast<std::ptrdiff_t>(header + r * rowBytes);
    rows.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(rowBytes));
  }
  return rows;
}

std::vector<std::string> OpenLines(int headerReads) {
  std::vector<std::string> lines = {kReadByte, kSeekToStart};
  lines.insert(lines.end(), static_cast<std::size_t>(headerReads), kReadByte);
  return lines;
}

std::vector<std::string> HeaderDecodeLines(int integerReads) {
  std::vector<std::string> lines = {kSeekToStart, kSeekPastFixedHeader};
  lines.insert(lines.end(), static_cast<std::size_t>(integerReads), kReadByte);
  return lines;
}

// A 200 x 3 image takes 3 integer reads, since 200 needs two bytes.
std::vector<std::string> SectionLines(uint32_t width, uint32_t height, int integerReads) {
  std::vector<std::string> lines = HeaderDecodeLines(integerReads);
  const std::string w = std::to_string(width);
  lines.insert(lines.end(),
               {"OutSectionKind(4, 0, 0) -> 0",
                "OutImageHeader(52, 0, " + w + ", " + std::to_string(height) + ", " + w +
                    ", 1, 1, 1, 0, 0, 0, 0, 0) -> 0",
                "OutColorBegin() -> 0", "OutColorEntry(0x00000000, 0x00000000, 0x00000000) -> 0",
                "OutColorEntry(0xffffffff, 0xffffffff, 0xffffffff) -> 0", "OutColorEnd() -> 0"});
  return lines;
}

// A row of 5 bytes in chunks of 2 gives counts 5, 3, 1 and got 2, 2, 1. The min in the step stops
// the unsigned count at 0; `chunk` must be at least 1 for the loop to end.
std::vector<std::string> ChunkedReadLines(const std::vector<Bytes>& rows, uint32_t chunk) {
  std::vector<std::string> lines;
  for (const Bytes& row : rows)
    for (auto lacks = static_cast<uint32_t>(row.size()); lacks > 0; lacks -= std::min(lacks, chunk))
      lines.push_back("read count=" + std::to_string(lacks) +
                      " -> 0 got=" + std::to_string(std::min(lacks, chunk)));
  return lines;
}

Document::Document(Bytes file, const hostlib::Module& module)
    : stream_(std::move(file)), decoder_(module, stream_.Stream()) {
  decoder_.callSink = [this](const hostlib::Call& call) { log_.Add(call); };
  if (!decoder_.Prepare()) return;
  stream_.LogTo(&log_);
}

std::vector<std::string> Document::LinesOf(hostlib::CallKind kind) const {
  std::vector<std::string> lines;
  for (const hostlib::Call& call : log_.Calls())
    if (call.kind == kind) lines.push_back(hostlib::Describe(call));
  return lines;
}

ZnStatus Document::Open(ZnFileInfo* info) {
  ZnFileInfo scratch{};
  return decoder_.Open(info != nullptr ? info : &scratch);
}

std::vector<std::string> Document::TakeLines() {
  std::vector<std::string> lines = log_.Lines();
  log_.Clear();
  return lines;
}

// ASSERT_EQ returns from this function alone, so after a failure the log is kept and the caller
// runs on.
void Document::OpenAndSection() {
  ASSERT_EQ(Open(), ZN_STATUS_OK);
  ASSERT_EQ(Section(), ZN_STATUS_OK);
  log_.Clear();
}

}  // namespace zntest
