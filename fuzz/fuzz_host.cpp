// One fuzz input plays a whole host. Its first bytes choose the host's behaviour: the calls it
// makes and their order (in or out of the usual order), its answers to EndOfRow, the stream
// calls that fail or come up short, whether the stream hands reads over in pieces, and the
// allocation that fails; the rest is the stream. Besides what the sanitizers find, the run stops
// on every rule a host can see broken: a row outside the locked row buffer or holding bytes the
// stream did not deliver, a row left short while the stream had more, EndOfDocument at the wrong
// row or twice, an output call where none belongs, a status outside its set, a block left
// allocated or a lock left held; and, for the calls that need no stream, an answer of ZnGetInfo,
// ZnGetRtns or ZnSetSoRtn other than the host header gives, or a byte written beyond it. The host
// is hostlib::Decoder: its output calls come to the harness's checks, and the open and the close
// are made by hand, with arguments the decoder would not pass. fuzz/replay_main.cpp runs the same
// harness over the corpus as a test.
//
// Input layout:
//   byte 0          number of steps n (n mod 17; 0 takes open, section, read to the end, close)
//   2 n bytes       the steps: an operation byte (mod 14) and a parameter byte each; Info, Table
//                   and Install take four bytes more, a 32-bit value (least significant first)
//   2 bytes         EndOfRow answers: a pattern of eight rows, then the answer values
//   2 x 3 bytes     two stream faults: kind, call number, bytes delivered by a short read; kind
//                   bit 4 makes it a chunked stream: from that read on, every read delivers at
//                   most bytes + 1 bytes, and the stream's content stays exact
//   1 byte          allocation fault: the nth allocation from now (0 none), bit 7 from then on
//   the rest        the stream
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hostlib/decoder.h"
#include "hostlib/module.h"
#include "tests/support/memory_stream.h"
#include "wbmp/header.h"

namespace {

#define ZN_TEXT2(x) #x
#define ZN_TEXT(x) ZN_TEXT2(x)
#define CHECK(condition) \
  ((condition) ? (void)0 : Broken(#condition " (fuzz_host.cpp:" ZN_TEXT(__LINE__) ")"))

[[noreturn]] void Broken(const char* rule) {
  std::fprintf(stderr, "znwbmp_fuzzer: broken rule: %s\n", rule);
  std::abort();
}

using Bytes = std::vector<uint8_t>;
using hostlib::CallKind;
using support::StreamOp;

// The module under test. The libFuzzer build links the module's objects into the program (see
// fuzz/CMakeLists.txt), and an empty path opens the program itself; the corpus replay loads the
// probe module from beside the program, as the tests do.
const hostlib::Module& FuzzedModule() {
#ifdef ZN_FUZZ_LINKED_MODULE
  static const hostlib::Module module("");
#else
  static const hostlib::Module module(hostlib::ProgramDirectory() + hostlib::ProbeModuleFileName());
#endif
  if (!module.Loaded() || module.MemoryProbe().insideLockedBlock == nullptr) {
    std::fprintf(stderr, "znwbmp_fuzzer: %s\n", module.Error().c_str());
    Broken("the module's routines and probe controls are not visible");
  }
  return module;
}

class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() {
    uint32_t word = 0;
    for (int shift = 0; shift < 32; shift += 8) word |= uint32_t{Byte()} << shift;
    return word;
  }
  Bytes Rest() const { return Bytes(data_ + at_, data_ + size_); }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

enum class Op : uint8_t {
  Open,       // ZnStreamOpen from wherever the stream stands
  Section,    // ZnStreamSection
  Read,       // one ZnStreamRead
  ReadToEnd,  // ZnStreamRead until EndOfDocument
  Save,       // ZnStreamTell, ZnGetData, ZnGetSectionData
  Restore,    // ZnSetSectionData (parameter bit 0), ZnSetData, ZnStreamSeek; bits 1-2 alter
  Close,      // ZnStreamClose
  Renew,      // ZnFreeProc, whatever the record holds, then ZnAllocProc and the preparation
  Rewind,     // the host moves its stream to the parameter's position
  Tell,       // ZnStreamTell alone
  Seek,       // ZnStreamSeek alone
  Info,       // ZnGetInfo(value), the answer placed parameter mod 8 bytes off alignment
  Table,      // ZnGetRtns with version value, into a table larger than any version fills
  Install,    // ZnSetSoRtn(value, routine): parameter bit 0 null, else a routine never called
  Count,
};

struct Step {
  Op op;
  uint8_t param;
  uint32_t value = 0;  // Info, Table, Install
};

// Width and height from byte 2 on, as the module reads them there whatever the first two bytes
// hold: `whole` when each ends within four bytes.
struct Extents {
  bool whole = false;
  uint32_t width = 0;
  uint32_t height = 0;
};

Extents ReadExtents(const Bytes& bytes) {
  Extents extents;
  std::size_t at = wbmp::kWidthPosition;
  for (uint32_t* value : {&extents.width, &extents.height}) {
    wbmp::IntegerReader reader;
    wbmp::IntegerStep step = wbmp::IntegerStep::Continue;
    while (step == wbmp::IntegerStep::Continue && at < bytes.size())
      step = reader.Step(bytes[at++]);
    if (step != wbmp::IntegerStep::Done) return extents;
    *value = reader.Value();
  }
  extents.whole = true;
  return extents;
}

uint16_t Low16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
uint32_t Low32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

// Installed under ids the module never calls, and under ids out of range, which install nothing.
void ZN_CALL NeverCalled() {
  Broken("the module called a routine installed under an id it never calls or out of range");
}

// ZnGetInfo's fixed-width answers, as the host header's ZN_INFO_* comments give them.
struct InfoAnswer {
  uint16_t query;
  uint8_t width;
  uint32_t value;
};
constexpr InfoAnswer kInfoAnswers[] = {
    {ZN_INFO_SAVE_BLOCK_SIZE, 2, ZN_SAVE_BLOCK_SIZE},
    {ZN_INFO_FILTER_DATA_SIZE, 2, 600},
    {ZN_INFO_HOST_VALUE_3, 2, 0},
    {ZN_INFO_HOST_VALUE_4, 2, 400},
    {ZN_INFO_HOST_VALUE_5, 2, 440},
    {ZN_INFO_FORMAT_COUNT, 2, 1},
    {ZN_INFO_FORMAT_IDS, 2, ZN_FORMAT_ID_WBMP},  // one format
    {ZN_INFO_HOST_VALUE_10, 2, 0},
    {ZN_INFO_SECTION_BLOCK_SIZE, 2, ZN_SECTION_BLOCK_SIZE},
    {ZN_INFO_HOST_VALUE_12, 4, 0x12345678u},
    {ZN_INFO_HOST_VALUE_13, 4, 0},
};

bool Digit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// "Mmm dd yyyy" and its NUL: a month's name, the day padded with a space, the year.
bool IsBuildDate(const uint8_t* text) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  bool month = false;
  for (int m = 0; m < 12; ++m) month = month || std::memcmp(text, kMonths + 3 * m, 3) == 0;
  return month && text[3] == ' ' && (text[4] == ' ' || Digit(text[4])) && Digit(text[5]) &&
         text[6] == ' ' && Digit(text[7]) && Digit(text[8]) && Digit(text[9]) && Digit(text[10]) &&
         text[11] == 0;
}

// "hh:mm:ss" and its NUL.
bool IsBuildTime(const uint8_t* text) {
  return Digit(text[0]) && Digit(text[1]) && text[2] == ':' && Digit(text[3]) && Digit(text[4]) &&
         text[5] == ':' && Digit(text[6]) && Digit(text[7]) && text[8] == 0;
}

constexpr uint32_t kRowCap = 1024;             // rows per input before the host stops
constexpr std::size_t kByteCap = 1u << 20;     // row bytes per input before the host stops
constexpr int kReadCallCap = 2 * kRowCap + 8;  // ZnStreamRead calls in one ReadToEnd

// What the first bytes of an input ask of the host.
struct Plan {
  std::vector<Step> steps;
  uint8_t answerPattern = 0;
  uint8_t answerValues = 0;
  std::vector<support::Fault> faults;
  bool exact = true;  // no fault but chunking: every read delivers what the stream holds, in pieces
  uint8_t allocation = 0;
  Bytes stream;
};

Plan ReadPlan(Input& input) {
  Plan plan;
  const unsigned count = input.Byte() % 17u;
  if (count == 0)
    plan.steps = {{Op::Open, 0}, {Op::Section, 0}, {Op::ReadToEnd, 0}, {Op::Close, 0}};
  for (unsigned i = 0; i < count; ++i) {
    const auto op = static_cast<Op>(input.Byte() % static_cast<uint8_t>(Op::Count));
    Step step = {op, input.Byte()};
    if (op == Op::Info || op == Op::Table || op == Op::Install) step.value = input.Word();
    plan.steps.push_back(step);
  }
  plan.answerPattern = input.Byte();
  plan.answerValues = input.Byte();
  for (int i = 0; i < 2; ++i) {
    const uint8_t kind = input.Byte();
    const uint8_t atCall = input.Byte();
    const uint8_t bytes = input.Byte();
    support::Fault fault;
    fault.atCall = 1u + atCall;
    if (kind & 0x10u) {
      fault.op = StreamOp::Read;
      fault.effect = support::Fault::Effect::Short;
      fault.fromThenOn = true;
      fault.bytes = bytes + 1u;
      plan.faults.push_back(fault);
      continue;
    }
    if ((kind & 3u) == 0) continue;
    fault.op = static_cast<StreamOp>((kind & 3u) - 1);
    fault.effect = (kind & 4u) && fault.op == StreamOp::Read ? support::Fault::Effect::Short
                                                             : support::Fault::Effect::Fail;
    fault.fromThenOn = (kind & 8u) != 0;
    fault.bytes = bytes;
    plan.faults.push_back(fault);
    plan.exact = false;
  }
  plan.allocation = input.Byte();
  plan.stream = input.Rest();
  return plan;
}

class FuzzHost {
 public:
  explicit FuzzHost(const Plan& plan)
      : module_(FuzzedModule()),
        probe_(module_.MemoryProbe()),
        plan_(plan),
        bytes_(plan.stream),
        memory_(plan.stream) {
    for (const support::Fault& fault : plan_.faults) memory_.AddFault(fault);
    memory_.LogTo(&streamCalls_);
    baseBlocks_ = probe_.liveBlocks();
    baseLocks_ = probe_.lockBalance();
    const uint32_t nth = plan_.allocation & 0x7Fu;
    if (nth != 0) {
      failAt_ = probe_.allocationCount() + nth;
      failFromThenOn_ = (plan_.allocation & 0x80u) != 0;
      probe_.failAllocation(nth, failFromThenOn_ ? 1u : 0u);
    }
  }

  ~FuzzHost() { probe_.failAllocation(0, 0); }

  void Run() {
    for (uint32_t query = 0; query <= 15; ++query) Info(query, 0);
    Renew();
    for (const Step& step : plan_.steps) {
      streamCalls_.Clear();
      Do(step);
      CheckBetweenCalls();
    }
    if (Record() != nullptr) {
      CHECK(decoder_->Close() == ZN_STATUS_OK);
      decoder_->Free();
    }
    CHECK(probe_.liveBlocks() == baseBlocks_);
    CHECK(probe_.lockBalance() == baseLocks_);
  }

 private:
  enum class Phase { Idle, Section, Read };

  ZnProcRecord* Record() const { return decoder_ != nullptr ? decoder_->Record() : nullptr; }
  const ZnRoutineTable& Rtns() const { return decoder_->Routines(); }

  bool StreamIsExact() const { return plan_.exact; }

  bool NextAllocationFails() const {
    const uint32_t number = probe_.allocationCount() + 1;
    return failAt_ != 0 && (number == failAt_ || (failFromThenOn_ && number > failAt_));
  }

  // The record is a fixed block, locked from ZnAllocProc to ZnFreeProc; the row buffer is
  // locked only inside ZnStreamRead.
  int32_t RecordLocks() const { return baseLocks_ + (Record() != nullptr ? 1 : 0); }

  void CheckBetweenCalls() {
    CHECK(probe_.lockBalance() == RecordLocks());
    const uint32_t expected =
        baseBlocks_ + (Record() != nullptr ? 1u : 0u) + (hasBuffer_ ? 1u : 0u);
    CHECK(probe_.liveBlocks() == expected);
  }

  uint32_t StreamCallCount() const {
    return memory_.CallCount(StreamOp::Read) + memory_.CallCount(StreamOp::Seek) +
           memory_.CallCount(StreamOp::Tell);
  }

  // A fresh record prepared by a fresh decoder, whose output calls all come to Heard.
  void Renew() {
    if (Record() != nullptr) {
      decoder_->Free();  // a held row buffer goes with the record
      hasBuffer_ = false;
      CheckBetweenCalls();
    }
    const bool fails = NextAllocationFails();
    decoder_ = std::make_unique<hostlib::Decoder>(module_, memory_.Stream());
    decoder_->endOfRowAnswer = [this](uint32_t) { return EndOfRowAnswer(); };
    decoder_->endOfDocumentAnswer = (plan_.answerValues & 8u) ? 1u : 0u;
    decoder_->callSink = [this](const hostlib::Call& call) { Heard(call); };
    decoder_->Prepare();
    CHECK((Record() == nullptr) == fails);
    // ZnLocalUp handed its value back and ZnSetSoRtn answered each routine it installed.
    CHECK(decoder_->Problems().empty());
    noUnitEnd_ = (plan_.answerValues & 0x10u) != 0;
    if (noUnitEnd_ && Record() != nullptr) Rtns().setSoRtn(ZN_OUT_UNIT_END, nullptr, Record());
    openAccepted_ = false;
    width_ = height_ = rowBytes_ = bufferBytes_ = rowsDelivered_ = 0;
  }

  void Do(const Step& step) {
    if (step.op == Op::Renew) return Renew();
    if (step.op == Op::Rewind) return memory_.SetPosition(step.param);
    if (step.op == Op::Info) return Info(step.value, step.param % 8u);
    if (step.op == Op::Table) return Table(step.value);
    if (Record() == nullptr) return;
    switch (step.op) {
      case Op::Open: return Open();
      case Op::Section: return Section();
      case Op::Read: Read(); return;
      case Op::ReadToEnd:
        for (int calls = 0; calls < kReadCallCap && !passEnded_ && !Stopped(); ++calls)
          if (!Read()) return;
        return;
      case Op::Save: return Save();
      case Op::Restore: return Restore(step.param);
      case Op::Close: {
        const uint32_t streamCalls = StreamCallCount();
        // The close never touches its stream argument: made by hand, with any stream.
        auto* anyStream = reinterpret_cast<HostStream*>(static_cast<uintptr_t>(step.param));
        CHECK(Rtns().streamClose(anyStream, Record()) == ZN_STATUS_OK);
        CHECK(StreamCallCount() == streamCalls);
        hasBuffer_ = false;
        return;
      }
      case Op::Tell: return Tell();
      case Op::Install: return Install(step.value, (step.param & 1u) != 0);
      case Op::Seek: {
        const ZnStatus status = decoder_->Seek();
        CHECK(status == ZN_STATUS_OK || status == ZN_STATUS_SEEK_FAILED);
        CHECK(streamCalls_.Calls().size() == 1 && streamCalls_.Calls()[0].kind == CallKind::Seek);
        CHECK((status == ZN_STATUS_OK) == (streamCalls_.Calls()[0].answer == 0));
        return;
      }
      default: return;
    }
  }

  bool Stopped() const { return rowsTotal_ >= kRowCap || rowBytesTotal_ >= kByteCap; }

  // ZnGetInfo writes the answer its query's low 16 bits ask for, in that answer's width, and
  // answers 1; any other query answers 0. Nothing around the answer is touched.
  void Info(uint32_t query, unsigned misalignment) {
    alignas(8) uint8_t buffer[40];
    std::memset(buffer, 0xA5, sizeof buffer);
    uint8_t* answer = buffer + 8 + misalignment;
    const int32_t result = module_.Routines().getInfo(answer, query);
    const auto asked = static_cast<uint16_t>(query);
    std::size_t width = 0;
    for (const InfoAnswer& known : kInfoAnswers) {
      if (known.query != asked) continue;
      width = known.width;
      uint32_t value = 0;
      std::memcpy(&value, answer, width);  // little-endian, as the module's platforms are
      CHECK(value == known.value);
    }
    if (asked == ZN_INFO_BUILD_DATE) {
      width = 12;
      CHECK(IsBuildDate(answer));
    } else if (asked == ZN_INFO_BUILD_TIME) {
      width = 9;
      CHECK(IsBuildTime(answer));
    }
    CHECK(result == (width != 0 ? 1 : 0));
    for (std::size_t i = 0; i < sizeof buffer; ++i)
      if (buffer + i < answer || buffer + i >= answer + width) CHECK(buffer[i] == 0xA5);
  }

  // ZnGetRtns writes slots 0-17, slot 18 from version 19 on, nulls in 19-21 from version 22 on,
  // by the version's low 16 bits, and nothing beyond; it answers the table.
  void Table(uint32_t version) {
    struct {
      ZnRoutineTable table;
      ZnRoutine beyond[4];
    } host;
    std::memset(&host, 0xA5, sizeof host);
    ZnRoutine untouched;
    std::memset(&untouched, 0xA5, sizeof untouched);
    CHECK(module_.GetRtns()(&host.table, version) == &host.table);
    const auto* reference = reinterpret_cast<const unsigned char*>(&module_.Routines());
    const auto* slots = reinterpret_cast<const unsigned char*>(&host);
    const auto low = static_cast<uint16_t>(version);
    auto slot = [](const unsigned char* table, std::size_t index) {
      ZnRoutine routine;
      std::memcpy(&routine, table + index * sizeof routine, sizeof routine);
      return routine;
    };
    const ZnRoutine noOp = slot(reference, 17);
    for (std::size_t i = 0; i < 18; ++i)
      CHECK(slot(slots, i) == slot(reference, i) && slot(slots, i) != nullptr);
    CHECK(slot(slots, 18) == (low >= ZN_TABLE_VERSION_SPECIAL ? noOp : untouched));
    for (std::size_t i = 19; i < 22; ++i)
      CHECK(slot(slots, i) == (low >= ZN_TABLE_VERSION_FULL ? nullptr : untouched));
    for (std::size_t i = 22; i < 26; ++i) CHECK(slot(slots, i) == untouched);
  }

  // ZnSetSoRtn under any 32-bit id: the low 16 bits name the slot, and only 1 to 114 install.
  // The answer is the routine given, the no-op routine for null, in range or not. The ids the
  // module calls keep the decoder's routines, except that a null OutUnitEnd installs the no-op
  // routine there, which noUnitEnd_ then models.
  void Install(uint32_t id, bool null) {
    const auto low = static_cast<uint16_t>(id);
    const bool called = low == ZN_OUT_UNIT_END || low == ZN_OUT_SECTION_KIND ||
                        (low >= ZN_OUT_IMAGE_HEADER && low <= ZN_OUT_ROW);
    if (called && !(low == ZN_OUT_UNIT_END && null)) return;
    const ZnRoutine routine = null ? nullptr : &NeverCalled;
    const ZnRoutine noOp = reinterpret_cast<ZnRoutine>(Rtns().doSpecial);
    CHECK(Rtns().setSoRtn(id, routine, Record()) == (null ? noOp : routine));
    if (called) noUnitEnd_ = true;
  }

  void Open() {
    struct {
      ZnFileInfo info;
      uint8_t beyond[8];
    } host;
    std::memset(&host, 0xA5, sizeof host);
    const uint32_t position = memory_.Position();
    // Made by hand, with unused arguments other than the decoder's zeros: the module ignores them.
    const ZnStatus status =
        Rtns().streamOpen(memory_.Stream(), position, 0xFFFFFFFFu, &host.info, Record());
    CHECK(status == ZN_STATUS_OK || status == ZN_STATUS_BAD_FORMAT);
    hasBuffer_ = false;  // the open lets go of a buffer a skipped close left behind
    const auto* raw = reinterpret_cast<const uint8_t*>(&host);
    if (status == ZN_STATUS_OK) {
      CHECK(host.info.fileKind == ZN_FILE_KIND && host.info.fileFlags == ZN_FILE_FLAGS);
      CHECK(std::memcmp(host.info.formatName, "Wireless Bitmap", 16) == 0);
      for (std::size_t i = sizeof(ZnFileInfo); i < sizeof host; ++i) CHECK(raw[i] == 0xA5);
    } else {
      for (std::size_t i = 0; i < sizeof host; ++i) CHECK(raw[i] == 0xA5);
    }
    if (StreamIsExact()) {
      // The type byte where the stream stood, then the header's shape from the start.
      const bool accepts =
          position < bytes_.size() && bytes_[position] == wbmp::kType0 && ReadExtents(bytes_).whole;
      CHECK(accepts == (status == ZN_STATUS_OK));
    }
    openAccepted_ = status == ZN_STATUS_OK;
    // The open clears both blocks.
    uint8_t save[ZN_SAVE_BLOCK_SIZE];
    uint8_t section[ZN_SECTION_BLOCK_SIZE];
    Rtns().getData(save, Record());
    Rtns().getSectionData(section, Record());
    for (uint8_t byte : save) CHECK(byte == 0);
    for (uint8_t byte : section) CHECK(byte == 0);
    width_ = height_ = rowBytes_ = bufferBytes_ = rowsDelivered_ = 0;
  }

  void Section() {
    const bool allocationFails = NextAllocationFails();
    const uint32_t allocations = probe_.allocationCount();
    phase_ = Phase::Section;
    sectionStep_ = 0;
    const ZnStatus status = decoder_->Section();
    phase_ = Phase::Idle;
    const uint32_t allocated = probe_.allocationCount() - allocations;
    hasBuffer_ = status == ZN_STATUS_OK;
    if (status == ZN_STATUS_OK) {
      CHECK(sectionStep_ == 6 && allocated == 1 && !allocationFails);
      uint8_t save[ZN_SAVE_BLOCK_SIZE];
      Rtns().getData(save, Record());
      CHECK(Low32(save) == wbmp::kWidthPosition && Low16(save + 4) == 0);
      rowsDelivered_ = 0;
      sectionRestored_ = false;
      passEnded_ = false;
      rowsClosedWithEnd_ = 0;
    } else {
      CHECK(sectionStep_ == 0);
      CHECK(status == ZN_STATUS_BAD_FORMAT || status == ZN_STATUS_NO_MEMORY);
      // A refusal comes before any allocation; only a failed allocation answers NoMemory.
      if (status == ZN_STATUS_BAD_FORMAT) CHECK(allocated == 0);
      if (status == ZN_STATUS_NO_MEMORY) CHECK(allocated == 1 && allocationFails);
    }
    if (!openAccepted_) {
      CHECK(status == ZN_STATUS_BAD_FORMAT);  // no stream accepted to set up from
    } else if (StreamIsExact()) {
      const Extents extents = ReadExtents(bytes_);
      const bool fits = extents.whole && wbmp::ExtentAccepted(extents.width) &&
                        wbmp::ExtentAccepted(extents.height);
      const ZnStatus expected = !fits             ? ZN_STATUS_BAD_FORMAT
                                : allocationFails ? ZN_STATUS_NO_MEMORY
                                                  : ZN_STATUS_OK;
      CHECK(status == expected);
      if (status == ZN_STATUS_OK) CHECK(extents.width == width_ && extents.height == height_);
    }
  }

  // False when reading again could bring no row: refused, or past the end.
  bool Read() {
    const uint32_t streamCalls = StreamCallCount();
    const bool refused = !hasBuffer_ || rowBytes_ == 0 || rowBytes_ > bufferBytes_;
    const bool atEnd = rowsDelivered_ >= height_;
    if (noUnitEnd_ && std::size_t{height_} * rowBytes_ > kByteCap) return false;  // too big
    phase_ = Phase::Read;
    rowsThisCall_ = endsThisCall_ = 0;
    lastOutput_ = CallKind::Read;
    lastAnswer_ = 0;
    const ZnStatus status = decoder_->Read();
    phase_ = Phase::Idle;
    CHECK(streamCalls_.Calls().empty());  // every read was followed by its row
    if (refused) {
      CHECK(status == ZN_STATUS_BAD_FORMAT);
      CHECK(rowsThisCall_ == 0 && endsThisCall_ == 0 && StreamCallCount() == streamCalls);
      return false;
    }
    CHECK(status == ZN_STATUS_OK);
    if (atEnd) {
      // Past the last row: one EndOfDocument, no row, no stream call.
      CHECK(rowsThisCall_ == 0 && StreamCallCount() == streamCalls);
      CHECK(noUnitEnd_ || endsThisCall_ == 1);
      return false;
    }
    CHECK(rowsThisCall_ >= 1);
    if (noUnitEnd_) {
      CHECK(rowsDelivered_ == height_);  // the no-op answers 0: the call runs to the end
      passEnded_ = true;
    } else if (lastOutput_ == CallKind::OutRow) {
      Broken("a read call ended after a row without its notice");
    } else if (endsThisCall_ == 0) {
      CHECK(static_cast<uint16_t>(lastAnswer_) == 1);  // only an answer of 1 stops the loop
    }
    return true;
  }

  void Tell() {
    CHECK(decoder_->Tell() == ZN_STATUS_OK);
    CHECK(streamCalls_.Calls().size() == 1 && streamCalls_.Calls()[0].kind == CallKind::Tell);
    uint8_t save[ZN_SAVE_BLOCK_SIZE];
    Rtns().getData(save, Record());
    CHECK(Low32(save) == streamCalls_.Calls()[0].args[0]);
    CHECK(Low16(save + 4) == rowsDelivered_);
  }

  void Save() {
    Tell();
    Rtns().getData(savedBlock_, Record());
    Rtns().getSectionData(savedSection_, Record());
  }

  // The save point, altered as the parameter asks, restored by hand: ZnSetSectionData only
  // when bit 0 asks for it, then ZnSetData, then the decoder's ZnStreamSeek.
  void Restore(uint8_t param) {
    uint8_t block[ZN_SAVE_BLOCK_SIZE];
    uint8_t section[ZN_SECTION_BLOCK_SIZE];
    std::memcpy(block, savedBlock_, sizeof block);
    std::memcpy(section, savedSection_, sizeof section);
    const unsigned amount = param >> 3;
    switch ((param >> 1) & 3u) {
      case 1: {  // rowBytes of another image, smaller or larger
        const auto rowBytes = static_cast<uint16_t>(Low16(section + 16) + amount - 8u);
        section[16] = static_cast<uint8_t>(rowBytes);
        section[17] = static_cast<uint8_t>(rowBytes >> 8);
        break;
      }
      case 2: {  // rowsDelivered at or past the end
        const auto rows = static_cast<uint16_t>(Low16(section + 8) + amount);
        block[4] = static_cast<uint8_t>(rows);
        block[5] = static_cast<uint8_t>(rows >> 8);
        break;
      }
      case 3: {  // any position, inside the header or past the end
        const uint32_t position = amount * 37u;
        std::memcpy(block, &position, sizeof position);
        break;
      }
      default: break;
    }
    if (param & 1u) {
      Rtns().setSectionData(section, Record());
      sectionRestored_ = true;
      rowBytes_ = Low16(section + 16);
      height_ = Low16(section + 8);
    }
    Rtns().setData(block, Record());
    rowsDelivered_ = Low16(block + 4);
    passEnded_ = false;
    rowsClosedWithEnd_ = 0;
    uint8_t back[ZN_SECTION_BLOCK_SIZE];
    Rtns().getData(back, Record());
    CHECK(std::memcmp(back, block, sizeof block) == 0);
    Rtns().getSectionData(back, Record());
    if (param & 1u) CHECK(std::memcmp(back, section, sizeof section) == 0);
    streamCalls_.Clear();
    const ZnStatus status = decoder_->Seek();
    CHECK(status == ZN_STATUS_OK || status == ZN_STATUS_SEEK_FAILED);
    CHECK(streamCalls_.Calls().size() == 1 && streamCalls_.Calls()[0].args[1] == Low32(block));
    streamCalls_.Clear();
  }

  // ---- The output calls, as the decoder hears them ----

  uint32_t EndOfRowAnswer() const {
    if (Stopped()) return 1;
    const bool one = ((plan_.answerPattern >> (rowsTotal_ % 8u)) & 1u) != 0;
    static constexpr uint32_t kOthers[] = {0, 2, 0xFFFF, 0x10000};
    return one ? ((plan_.answerValues & 1u) ? 0x10001u : 1u)
               : kOthers[(plan_.answerValues >> 1) & 3u];
  }

  void Heard(const hostlib::Call& call) {
    CHECK(call.user1 == reinterpret_cast<ZnUserValue>(decoder_.get()) &&
          call.user2 == hostlib::Decoder::kUserTag);
    const uint32_t* args = call.args;
    switch (call.kind) {
      case CallKind::OutUnitEnd:
        return UnitEnd(args[0], args[1], static_cast<uint32_t>(call.answer));
      case CallKind::OutSectionKind:
        CHECK(phase_ == Phase::Section && sectionStep_++ == 0);
        CHECK(args[0] == ZN_SECTION_RASTER && args[1] == 0 && args[2] == 0);
        return;
      case CallKind::OutImageHeader: return ImageHeader(decoder_->Header());
      case CallKind::OutColorBegin: CHECK(phase_ == Phase::Section && sectionStep_++ == 2); return;
      case CallKind::OutColorEntry: {
        CHECK(phase_ == Phase::Section);
        const int step = sectionStep_++;
        const uint32_t value = step == 3 ? 0u : 0xFFFFFFFFu;
        CHECK((step == 3 || step == 4) && args[0] == value && args[1] == value && args[2] == value);
        return;
      }
      case CallKind::OutColorEnd: CHECK(phase_ == Phase::Section && sectionStep_++ == 5); return;
      case CallKind::OutRow: return Row(static_cast<const uint8_t*>(call.address));
      default: Broken("a stream call among the output calls");
    }
  }

  void UnitEnd(uint32_t kind, uint32_t zero, uint32_t answer) {
    CHECK(phase_ == Phase::Read && zero == 0);
    // The buffer is held while rows are read; a call past the last row need not take it.
    const int32_t held = probe_.lockBalance() - RecordLocks();
    CHECK(held == 1 || (held == 0 && rowsThisCall_ == 0));
    CHECK(endsThisCall_ == 0);  // nothing follows EndOfDocument within a call
    lastOutput_ = CallKind::OutUnitEnd;
    if (kind == ZN_END_OF_DOCUMENT) {
      ++endsThisCall_;
      if (rowsThisCall_ == 0) {
        CHECK(rowsDelivered_ >= height_);
      } else {
        CHECK(rowsDelivered_ == height_);
        CHECK(++rowsClosedWithEnd_ == 1);  // once per pass
      }
      passEnded_ = true;
      return;
    }
    CHECK(kind == ZN_END_OF_ROW);
    CHECK(rowsThisCall_ >= 1 && rowsDelivered_ != height_);
    lastAnswer_ = answer;
  }

  void ImageHeader(const ZnImageHeader& header) {
    CHECK(phase_ == Phase::Section && sectionStep_++ == 1);
    CHECK(header.size == 52 && header.reserved4 == 0 && header.width2 == header.width);
    CHECK(header.one20 == 1 && header.bitsPerPixel == 1 && header.one28 == 1);
    CHECK(header.reserved32 == 0 && header.reserved36 == 0);
    for (uint32_t word : header.reserved40) CHECK(word == 0);
    CHECK(wbmp::ExtentAccepted(header.width) && wbmp::ExtentAccepted(header.height));
    width_ = header.width;
    height_ = static_cast<uint16_t>(header.height);
    rowBytes_ = static_cast<uint16_t>(wbmp::RowBytes(header.width));
    bufferBytes_ = static_cast<uint16_t>(wbmp::RowStride(rowBytes_));
  }

  void Row(const uint8_t* row) {
    CHECK(phase_ == Phase::Read && endsThisCall_ == 0);
    CHECK(rowsDelivered_ < height_);
    CHECK(probe_.lockBalance() == RecordLocks() + 1);
    // The row is the start of the locked row buffer, which holds the whole stride.
    CHECK(probe_.insideLockedBlock(row, bufferBytes_) != 0);
    // One read, straight into the row, of rowBytes; after a short one, reads for the rest of the
    // row at where it stopped, until the row is full or a read delivers nothing. What the reads
    // did not deliver is white.
    const auto& calls = streamCalls_.Calls();
    CHECK(!calls.empty());
    uint32_t got = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const hostlib::Call& read = calls[i];
      CHECK(read.kind == CallKind::Read && read.address == row + got);
      CHECK(read.args[0] == rowBytes_ - got);
      CHECK(read.args[1] <= read.args[0]);
      CHECK(i == 0 || calls[i - 1].args[1] != 0);
      got += read.args[1];
    }
    CHECK(got == rowBytes_ || calls.back().args[1] == 0);
    const uint32_t end = memory_.Position();
    if (got != 0) {
      CHECK(got <= end && end <= bytes_.size());
      CHECK(std::memcmp(row, bytes_.data() + (end - got), got) == 0);
    }
    for (uint32_t i = got; i < rowBytes_; ++i) CHECK(row[i] == 0xFF);
    // A stream whose content is exact, in pieces or not, fills the row unless it ends first.
    if (StreamIsExact()) {
      const uint32_t start = end - got;
      const std::size_t available = start < bytes_.size() ? bytes_.size() - start : 0;
      CHECK(got == std::min<std::size_t>(rowBytes_, available));
    }
    // The buffer was cleared when allocated and no read reaches past rowBytes, unless a restored
    // section block made rows longer for a while.
    if (!sectionRestored_)
      for (uint32_t i = rowBytes_; i < bufferBytes_; ++i) CHECK(row[i] == 0);
    streamCalls_.Clear();
    ++rowsDelivered_;
    ++rowsThisCall_;
    ++rowsTotal_;
    rowBytesTotal_ += rowBytes_;
    lastOutput_ = CallKind::OutRow;
  }

  const hostlib::Module& module_;
  const hostlib::Module::Probe& probe_;
  const Plan& plan_;
  const Bytes& bytes_;
  support::MemoryStream memory_;
  support::Transcript streamCalls_;  // the stream calls since the last row or step
  std::unique_ptr<hostlib::Decoder> decoder_;
  bool noUnitEnd_ = false;
  uint32_t failAt_ = 0;
  bool failFromThenOn_ = false;
  uint32_t baseBlocks_ = 0;
  int32_t baseLocks_ = 0;

  // What the host knows of the record.
  bool hasBuffer_ = false;
  bool openAccepted_ = false;  // the last ZnStreamOpen on this record accepted the stream
  uint32_t width_ = 0;
  uint16_t height_ = 0;
  uint16_t rowBytes_ = 0;
  uint16_t bufferBytes_ = 0;
  uint16_t rowsDelivered_ = 0;
  bool sectionRestored_ = false;
  uint8_t savedBlock_[ZN_SAVE_BLOCK_SIZE] = {};
  uint8_t savedSection_[ZN_SECTION_BLOCK_SIZE] = {};

  // The pass and the call under way.
  Phase phase_ = Phase::Idle;
  int sectionStep_ = 0;
  bool passEnded_ = false;
  int rowsClosedWithEnd_ = 0;
  int rowsThisCall_ = 0;
  int endsThisCall_ = 0;
  CallKind lastOutput_ = CallKind::Read;
  uint32_t lastAnswer_ = 0;
  uint32_t rowsTotal_ = 0;
  std::size_t rowBytesTotal_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input input(data, size);
  const Plan plan = ReadPlan(input);
  FuzzHost host(plan);
  host.Run();
  return 0;
}
