#include "module_fixture.h"

namespace zntest {

namespace {

const refhost::Module& LoadBeside(const char* fileName) {
  auto* module = new refhost::Module(refhost::ProgramDirectory() + fileName);
  if (!module->Loaded()) {
    ADD_FAILURE() << module->Error();
    std::abort();
  }
  return *module;
}

}  // namespace

const refhost::Module& ShippedModule() {
  static const refhost::Module& module = LoadBeside(refhost::ModuleFileName());
  return module;
}

const refhost::Module& ProbeModule() {
  static const refhost::Module& module = LoadBeside(refhost::ProbeModuleFileName());
  return module;
}

Bytes EncodeInteger(uint32_t value) {
  Bytes groups;
  do {
    groups.insert(groups.begin(), static_cast<uint8_t>(value & 0x7F));
    value >>= 7;
  } while (value != 0);
  for (std::size_t i = 0; i + 1 < groups.size(); ++i) groups[i] |= 0x80;
  return groups;
}

Bytes Wbmp(uint32_t width, uint32_t height, const Bytes& pixels) {
  Bytes file = {0x00, 0x00};
  for (uint32_t value : {width, height}) {
    Bytes integer = EncodeInteger(value);
    file.insert(file.end(), integer.begin(), integer.end());
  }
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

Bytes PatternedWbmp(uint32_t width, uint32_t height) {
  const uint32_t rowBytes = (width + 7) / 8;
  Bytes pixels(std::size_t{rowBytes} * height);
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < rowBytes; ++c)
      pixels[std::size_t{r} * rowBytes + c] = static_cast<uint8_t>(r * 16 + c + 1);
  return Wbmp(width, height, pixels);
}

std::vector<Bytes> RowsOf(const Bytes& file, uint32_t width, uint32_t height) {
  const std::size_t rowBytes = (width + 7) / 8;
  const std::size_t header = 2 + EncodeInteger(width).size() + EncodeInteger(height).size();
  std::vector<Bytes> rows;
  for (uint32_t r = 0; r < height; ++r) {
    auto begin = file.begin() + static_cast<std::ptrdiff_t>(header + r * rowBytes);
    rows.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(rowBytes));
  }
  return rows;
}

Document::Document(Bytes file, const refhost::Module& module)
    : module_(module), stream_(std::move(file)), host_(module.Routines()) {
  record_ = Rtns().allocProc();
  if (record_ == nullptr) return;
  host_.Prepare(record_);
  stream_.LogTo(&host_.Log());
}

Document::~Document() {
  if (record_ == nullptr) return;
  Rtns().streamClose(nullptr, record_);
  Rtns().freeProc(record_);
}

ZnStatus Document::Open(ZnFileInfo* info) {
  ZnFileInfo scratch{};
  return Rtns().streamOpen(Stream(), 0, 0, info != nullptr ? info : &scratch, record_);
}

ZnStatus Document::ReadToEnd(int limit) {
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

void Document::Free() {
  Rtns().freeProc(record_);
  record_ = nullptr;
}

std::vector<std::string> Document::TakeLines() {
  std::vector<std::string> lines = host_.Lines();
  host_.Log().Clear();
  return lines;
}

void Document::OpenAndSection() {
  ASSERT_EQ(Open(), ZN_STATUS_OK);
  ASSERT_EQ(Section(), ZN_STATUS_OK);
  host_.Log().Clear();
}

}  // namespace zntest
