// Row delivery through the shipped module, driven by hostlib::Decoder over a lean memory stream,
// beside the floor: a loop that copies the same rows from the same buffer into an 8 KiB buffer and
// makes one opaque call per row. Floor and module passes alternate; each image's row carries both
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
#include "hostlib/decoder.h"
#include "hostlib/module.h"
#include "hostlib/span_stream.h"
#include "tests/support/memory_stream.h"
#include "tests/support/transcript.h"
#include "wbmp/encode.h"

namespace znbench {
namespace {

using Clock = std::chrono::steady_clock;

struct ImageCase {
  uint32_t width;
  uint32_t height;
  std::string Name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// A WBMP file with random pixels and what the loops need to know about it.
struct Input {
  explicit Input(const ImageCase& image) : width(image.width), height(image.height) {
    const wbmp::EncodedBytes header = wbmp::EncodeHeader(width, height);
    headerBytes = header.size;
    rowBytes = wbmp::RowBytes(width);
    bytes.resize(headerBytes + std::size_t{rowBytes} * height);
    std::copy_n(header.bytes.begin(), headerBytes, bytes.begin());
    std::mt19937 random(width * 65537u + height);
    for (std::size_t i = headerBytes; i < bytes.size(); ++i)
      bytes[i] = static_cast<uint8_t>(random());
    stream = std::make_unique<hostlib::SpanStream>(bytes);
  }
  const uint8_t* Rows() const { return bytes.data() + headerBytes; }
  double PassBytes() const { return static_cast<double>(rowBytes) * height; }

  uint32_t width;
  uint32_t height;
  std::size_t headerBytes = 0;
  uint32_t rowBytes = 0;
  std::vector<uint8_t> bytes;
  std::unique_ptr<hostlib::SpanStream> stream;
};

Input& InputFor(const ImageCase& image) {
  static std::map<std::string, std::unique_ptr<Input>> inputs;
  std::unique_ptr<Input>& input = inputs[image.Name()];
  if (!input) input = std::make_unique<Input>(image);
  return *input;
}

const hostlib::Module& Shipped() {
  static const hostlib::Module module(hostlib::ProgramDirectory() + hostlib::ModuleFileName());
  return module;
}

const hostlib::Module& Probe() {
  static const hostlib::Module module(hostlib::ProgramDirectory() + hostlib::ProbeModuleFileName());
  return module;
}

// Open, section set-up, the rows in one read call (the decoder answers EndOfRow with 0), close:
// a pass through the decoder, which counts the rows.
bool Pass(hostlib::Decoder& decoder, hostlib::SpanStream& memory) {
  ZnFileInfo info{};
  memory.SetPosition(0);
  const bool ok = decoder.Open(&info) == ZN_STATUS_OK && decoder.Section() == ZN_STATUS_OK &&
                  decoder.Read() == ZN_STATUS_OK;
  decoder.Close();
  return ok;
}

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

ProbeFindings InspectWithProbe(const Input& input) {
  ProbeFindings findings;
  const hostlib::Module& probe = Probe();
  const hostlib::Module::Probe& controls = probe.MemoryProbe();
  if (!probe.Loaded() || controls.allocationCount == nullptr) return findings;

  support::MemoryStream memory(input.bytes);
  support::Transcript transcript;
  hostlib::Decoder decoder(probe, memory.Stream());
  if (!decoder.Prepare()) return findings;
  ZnFileInfo info{};
  const uint32_t before = controls.allocationCount();
  decoder.Open(&info);
  decoder.Section();
  memory.LogTo(&transcript);
  decoder.callSink = [&transcript](const hostlib::Call& call) {
    if (call.kind == hostlib::CallKind::OutRow)
      transcript.Add({.kind = call.kind, .address = call.address});
  };
  const uint32_t beforeRead = controls.allocationCount();
  decoder.Read();
  const uint32_t afterRead = controls.allocationCount();
  memory.LogTo(nullptr);
  decoder.callSink = nullptr;
  decoder.Close();

  const std::vector<hostlib::Call>& calls = transcript.Calls();
  uint32_t streamCalls = 0;
  uint32_t rows = 0;
  uint32_t notInPlace = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind != hostlib::CallKind::OutRow) {
      ++streamCalls;
      continue;
    }
    ++rows;
    const bool readJustBefore = i > 0 && calls[i - 1].kind == hostlib::CallKind::Read &&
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
  const hostlib::Module& module = Shipped();
  if (!module.Loaded()) {
    state.SkipWithError(module.Error().c_str());
    return;
  }
  hostlib::Decoder decoder(module, input.stream->Stream());
  if (!decoder.Prepare() || !Pass(decoder, *input.stream) ||
      decoder.RowsDelivered() != input.height || !decoder.EndOfDocument()) {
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
    Pass(decoder, *input.stream);
    const Clock::time_point moduleEnd = Clock::now();
    const double floorSeconds = Seconds(floorEnd - start);
    const double moduleSeconds = Seconds(moduleEnd - floorEnd);
    state.SetIterationTime(moduleSeconds);
    floorTotal += floorSeconds;
    ratios.push_back(moduleSeconds / floorSeconds);
  }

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
  const hostlib::Module& module = Shipped();
  if (!module.Loaded()) {
    state.SkipWithError(module.Error().c_str());
    return;
  }
  const uint8_t file[] = {0, 0, 8, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  hostlib::SpanStream memory(file);
  hostlib::Decoder decoder(module, memory.Stream());
  if (!decoder.Prepare()) {
    state.SkipWithError("the module gave no record");
    return;
  }
  ZnFileInfo info{};
  for (auto _ : state) {
    memory.SetPosition(0);
    ZnStatus status = decoder.Open(&info);
    status = static_cast<ZnStatus>(status | decoder.Section());
    decoder.Close();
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
