// Row delivery through the shipped module's routine table, over a lean memory stream, beside the
// floor: a loop that copies the same rows from the same buffer into an 8 KiB buffer and makes
// one opaque call per row. Floor and module passes alternate; each image's row carries both
// rates and the median ratio of the module's time to the floor's, pass beside pass.
// Before timing, each image is read once through the probe build to check that a read
// allocates nothing, reads every row straight into the buffer handed to OutRow, and makes one
// stream call per row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "floor_sink.h"
#include "refhost/memory_stream.h"
#include "refhost/module.h"
#include "refhost/span_stream.h"
#include "refhost/transcript.h"

namespace znbench {
namespace {

using Clock = std::chrono::steady_clock;

struct ImageCase {
  uint32_t width;
  uint32_t height;
  std::string Name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

std::vector<uint8_t> EncodeInteger(uint32_t value) {
  std::vector<uint8_t> groups;
  do {
    groups.insert(groups.begin(), static_cast<uint8_t>(value & 0x7Fu));
    value >>= 7;
  } while (value != 0);
  for (std::size_t i = 0; i + 1 < groups.size(); ++i) groups[i] |= 0x80u;
  return groups;
}

// A WBMP file with random pixels and what the loops need to know about it.
struct Input {
  explicit Input(const ImageCase& image) : width(image.width), height(image.height) {
    std::vector<uint8_t> file = {0, 0};
    for (uint32_t extent : {width, height}) {
      const std::vector<uint8_t> encoded = EncodeInteger(extent);
      file.insert(file.end(), encoded.begin(), encoded.end());
    }
    headerBytes = file.size();
    rowBytes = (width + 7) / 8;
    std::mt19937 random(width * 65537u + height);
    file.resize(headerBytes + std::size_t{rowBytes} * height);
    for (std::size_t i = headerBytes; i < file.size(); ++i)
      file[i] = static_cast<uint8_t>(random());
    bytes = std::move(file);
    stream = std::make_unique<refhost::SpanStream>(bytes);
  }
  const uint8_t* Rows() const { return bytes.data() + headerBytes; }
  double PassBytes() const { return static_cast<double>(rowBytes) * height; }

  uint32_t width;
  uint32_t height;
  std::size_t headerBytes = 0;
  uint32_t rowBytes = 0;
  std::vector<uint8_t> bytes;
  std::unique_ptr<refhost::SpanStream> stream;
};

Input& InputFor(const ImageCase& image) {
  static std::map<std::string, std::unique_ptr<Input>> inputs;
  std::unique_ptr<Input>& input = inputs[image.Name()];
  if (!input) input = std::make_unique<Input>(image);
  return *input;
}

const refhost::Module& Shipped() {
  static const refhost::Module module(refhost::ProgramDirectory() + refhost::ModuleFileName());
  return module;
}

const refhost::Module& Probe() {
  static const refhost::Module module(refhost::ProgramDirectory() + refhost::ProbeModuleFileName());
  return module;
}

template <typename Fn>
ZnRoutine AsRoutine(Fn routine) {
  return reinterpret_cast<ZnRoutine>(routine);
}

// What the benchmark host's output routines touch: one byte of every row, one count per notice.
struct Sink {
  uint64_t touched = 0;
  uint64_t notices = 0;
};

uint32_t ZN_CALL TouchRow(const uint8_t* row, ZnUserValue user1, ZnUserValue) {
  reinterpret_cast<Sink*>(user1)->touched += row[0];
  return 0;
}

// Answers 0, so that one ZnStreamRead call runs to the end of the document.
uint32_t ZN_CALL CountNotice(uint32_t, uint32_t, ZnUserValue user1, ZnUserValue) {
  ++reinterpret_cast<Sink*>(user1)->notices;
  return 0;
}

// A record prepared through the routine table as a host prepares it.
class Record {
 public:
  Record(const ZnRoutineTable& routines, ZnRoutine row, ZnRoutine unitEnd, ZnUserValue user)
      : routines_(routines), record_(routines.allocProc()) {
    uint32_t hostWord = 0;
    routines_.localUp(0, &hostWord, record_);
    routines_.setUser(user, 0, record_);
    routines_.setSoRtn(ZN_OUT_ROW, row, record_);
    routines_.setSoRtn(ZN_OUT_UNIT_END, unitEnd, record_);
  }
  ~Record() { routines_.freeProc(record_); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  ZnStatus Open(HostStream* stream) {
    ZnFileInfo info{};
    return routines_.streamOpen(stream, 0, 0, &info, record_);
  }
  ZnStatus Section(HostStream* stream) { return routines_.streamSection(stream, record_); }
  ZnStatus Read(HostStream* stream) { return routines_.streamRead(stream, record_); }
  ZnStatus Close(HostStream* stream) { return routines_.streamClose(stream, record_); }

  // Open, section set-up, the rows in one read call, close.
  bool Pass(refhost::SpanStream& memory) {
    HostStream* stream = memory.Stream();
    memory.SetPosition(0);
    const bool ok = Open(stream) == ZN_STATUS_OK && Section(stream) == ZN_STATUS_OK &&
                    Read(stream) == ZN_STATUS_OK;
    Close(stream);
    return ok;
  }

 private:
  const ZnRoutineTable& routines_;
  ZnProcRecord* record_;
};

void ReportRates(benchmark::State& state, const Input& input) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input.PassBytes()));
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * input.height, benchmark::Counter::kIsRate);
}

uint8_t floorRowBuffer[8192];

void FloorPass(const Input& input) {
  const uint32_t rowBytes = input.rowBytes;
  const uint8_t* row = input.Rows();
  for (uint32_t r = 0; r < input.height; ++r, row += rowBytes) {
    std::memcpy(floorRowBuffer, row, rowBytes);
    floorSink(floorRowBuffer);
  }
}

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// One pass through the probe build. Every OutRow must carry the address the stream has just
// read into (the row reaches the host uncopied), every row must cost one stream call, and
// ZnStreamRead must allocate nothing.
struct ProbeFindings {
  bool ran = false;
  double allocationsInRead = 0;
  double allocationsPerPass = 0;
  double rowsNotReadInPlace = 0;
  double streamCallsPerRow = 0;
};

uint32_t ZN_CALL LogRow(const uint8_t* row, ZnUserValue user1, ZnUserValue) {
  reinterpret_cast<refhost::Transcript*>(user1)->Add(
      {.kind = refhost::CallKind::OutRow, .address = row});
  return 0;
}

uint32_t ZN_CALL LogNotice(uint32_t, uint32_t, ZnUserValue, ZnUserValue) {
  return 0;
}

ProbeFindings InspectWithProbe(const Input& input) {
  ProbeFindings findings;
  const refhost::Module& probe = Probe();
  const refhost::Module::Probe& controls = probe.MemoryProbe();
  if (!probe.Loaded() || controls.allocationCount == nullptr) return findings;

  refhost::MemoryStream memory(input.bytes);
  refhost::Transcript transcript;
  Record record(probe.Routines(), AsRoutine(&LogRow), AsRoutine(&LogNotice),
                reinterpret_cast<ZnUserValue>(&transcript));
  HostStream* stream = memory.Stream();
  const uint32_t before = controls.allocationCount();
  record.Open(stream);
  record.Section(stream);
  memory.LogTo(&transcript);
  const uint32_t beforeRead = controls.allocationCount();
  record.Read(stream);
  const uint32_t afterRead = controls.allocationCount();
  memory.LogTo(nullptr);
  record.Close(stream);

  const std::vector<refhost::Call>& calls = transcript.Calls();
  uint32_t streamCalls = 0;
  uint32_t rows = 0;
  uint32_t notInPlace = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind != refhost::CallKind::OutRow) {
      ++streamCalls;
      continue;
    }
    ++rows;
    const bool readJustBefore = i > 0 && calls[i - 1].kind == refhost::CallKind::Read &&
                                calls[i - 1].address == calls[i].address;
    if (!readJustBefore) ++notInPlace;
  }
  findings.ran = rows == input.height;
  findings.allocationsInRead = afterRead - beforeRead;
  findings.allocationsPerPass = controls.allocationCount() - before;
  findings.rowsNotReadInPlace = notInPlace;
  findings.streamCallsPerRow = rows != 0 ? static_cast<double>(streamCalls) / rows : 0;
  return findings;
}

// Each iteration makes a floor pass and then a module pass over the same bytes; the module's
// pass is the iteration's time. The floor's rates come from its own passes, and the ratio is the
// median over iterations of the module's pass over the floor's pass just before: paired so, it
// stays steady on a machine whose speed drifts while other work runs.
void ModuleBenchmark(benchmark::State& state, ImageCase image) {
  Input& input = InputFor(image);
  const refhost::Module& module = Shipped();
  if (!module.Loaded()) {
    state.SkipWithError(module.Error().c_str());
    return;
  }
  Sink sink;
  Record record(module.Routines(), AsRoutine(&TouchRow), AsRoutine(&CountNotice),
                reinterpret_cast<ZnUserValue>(&sink));
  if (!record.Pass(*input.stream) || sink.notices != input.height) {
    state.SkipWithError("the module did not deliver every row");
    return;
  }
  const ProbeFindings findings = InspectWithProbe(input);

  std::vector<double> ratios;
  double floorTotal = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    FloorPass(input);
    const Clock::time_point floorEnd = Clock::now();
    record.Pass(*input.stream);
    const Clock::time_point moduleEnd = Clock::now();
    const double floorSeconds = Seconds(floorEnd - start);
    const double moduleSeconds = Seconds(moduleEnd - floorEnd);
    state.SetIterationTime(moduleSeconds);
    floorTotal += floorSeconds;
    ratios.push_back(moduleSeconds / floorSeconds);
  }
  benchmark::DoNotOptimize(sink.touched);

  ReportRates(state, input);
  const double passes = static_cast<double>(state.iterations());
  state.counters["floor_bytes_per_second"] =
      benchmark::Counter(passes * input.PassBytes() / floorTotal, benchmark::Counter::kDefaults,
                         benchmark::Counter::kIs1024);
  state.counters["floor_rows_per_second"] = passes * input.height / floorTotal;
  std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2),
                   ratios.end());
  state.counters["vs_floor"] = ratios[ratios.size() / 2];
  if (findings.ran) {
    state.counters["allocs_in_read"] = findings.allocationsInRead;
    state.counters["allocs_per_pass"] = findings.allocationsPerPass;
    state.counters["rows_copied"] = findings.rowsNotReadInPlace;
    state.counters["stream_calls_per_row"] = findings.streamCallsPerRow;
  }
}

// Open, section set-up and close of a small image, without rows: the fixed cost of a document.
void OpenSectionCloseBenchmark(benchmark::State& state) {
  const refhost::Module& module = Shipped();
  if (!module.Loaded()) {
    state.SkipWithError(module.Error().c_str());
    return;
  }
  const uint8_t file[] = {0, 0, 8, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  refhost::SpanStream memory(file);
  Sink sink;
  Record record(module.Routines(), AsRoutine(&TouchRow), AsRoutine(&CountNotice),
                reinterpret_cast<ZnUserValue>(&sink));
  HostStream* stream = memory.Stream();
  for (auto _ : state) {
    memory.SetPosition(0);
    ZnStatus status = record.Open(stream);
    status = static_cast<ZnStatus>(status | record.Section(stream));
    record.Close(stream);
    benchmark::DoNotOptimize(status);
  }
}

}  // namespace
}  // namespace znbench

int main(int argc, char** argv) {
  using namespace znbench;
  const ImageCase images[] = {{8000, 8000}, {65535, 2000}, {8, 60000}, {1, 65535}};
  for (const ImageCase& image : images) {
    benchmark::RegisterBenchmark(("Module/" + image.Name()).c_str(), ModuleBenchmark, image)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("OpenSectionClose/8x8", OpenSectionCloseBenchmark);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
