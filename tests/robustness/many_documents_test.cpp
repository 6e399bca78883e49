// Many documents at once: each thread decodes its own images on its own records, again and
// again, stopping, saving, restoring and reading on; every result equals the serial run's, on the
// shipped module, the probe build and the checked build, and nothing is written to standard
// error. Run under ThreadSanitizer by the test command. And documents inside documents: another
// record decoded from inside an output routine, on the same thread.
#include <random>
#include <string>
#include <thread>

#include "probed_document.h"
#include "wbmp/header.h"

namespace zntest {
namespace {

constexpr int kThreads = 16;
constexpr int kImagesPerThread = 3;
constexpr int kRounds = 50;

struct Image {
  Bytes file;
  uint32_t stopEvery;  // the host answers 1 after every stopEvery-th row
};

std::vector<Image> MakeImages() {
  std::mt19937 engine(20261231);
  auto random = [&engine] { return static_cast<uint32_t>(engine()); };
  std::vector<Image> images;
  for (int i = 0; i < kThreads * kImagesPerThread; ++i) {
    const uint32_t width = 1 + random() % 300;
    const uint32_t height = 1 + random() % 40;
    Bytes pixels(std::size_t{wbmp::RowBytes(width)} * height);
    for (uint8_t& byte : pixels) byte = static_cast<uint8_t>(random());
    images.push_back({Wbmp(width, height, pixels), 1 + random() % 5});
  }
  return images;
}

// One document from open to free: read with stops, save after the first call, read to the end,
// restore and read the rest again. The whole transcript, rows in full, is the result. With
// `tellAtOpen` (the checked build) the first stream call must be the tell by which the open
// checks that the stream stands at 0, and it is left out of the result.
std::string Decode(const hostlib::Module& module, const Image& image, bool tellAtOpen = false) {
  Document doc(image.file, module);
  doc.Driver().endOfRowAnswer = [&](uint32_t row) { return row % image.stopEvery == 0 ? 1u : 0u; };
  std::string result;
  if (doc.Open() != ZN_STATUS_OK || doc.Section() != ZN_STATUS_OK) return "refused";
  doc.Read();
  doc.Tell();
  uint8_t saved[ZN_SAVE_BLOCK_SIZE];
  doc.Rtns().getData(saved, doc.Record());
  doc.ReadToEnd();
  doc.Rtns().setData(saved, doc.Record());
  doc.Seek();
  doc.ReadToEnd();
  doc.Close();
  // Each call as its raw fields, bytes in full (rows, the image header): formatting the lines
  // would cost the test more than the decoding does.
  auto append = [&result](const auto& field) {
    result.append(reinterpret_cast<const char*>(&field), sizeof field);
  };
  const std::vector<hostlib::Call>& calls = doc.Log().Calls();
  std::size_t first = 0;
  if (tellAtOpen) {
    if (calls.empty() || calls[0].kind != hostlib::CallKind::Tell || calls[0].args[0] != 0)
      return "no tell at open";
    first = 1;
  }
  for (std::size_t i = first; i < calls.size(); ++i) {
    const hostlib::Call& call = calls[i];
    append(call.kind);
    append(call.args);
    append(call.answer);
    append(call.bytes.size());
    result.append(call.bytes.begin(), call.bytes.end());
  }
  return result;
}

// The serial run's results, once the threads have matched them; nothing on standard error.
std::vector<std::string> ExpectSameAsSerial(const hostlib::Module& module,
                                            bool tellAtOpen = false) {
  testing::internal::CaptureStderr();
  const std::vector<Image> images = MakeImages();
  std::vector<std::string> serial;
  for (const Image& image : images) serial.push_back(Decode(module, image, tellAtOpen));

  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round)
        for (int i = 0; i < kImagesPerThread; ++i) {
          const std::size_t index = static_cast<std::size_t>(t * kImagesPerThread + i);
          if (Decode(module, images[index], tellAtOpen) != serial[index])
            ++mismatches[static_cast<std::size_t>(t)];
        }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
  for (const std::string& result : serial) {
    EXPECT_NE(result, "refused");
    EXPECT_NE(result, "no tell at open");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  return serial;
}

const hostlib::Module& CheckedModule() {
  static const hostlib::Module module(hostlib::ProgramDirectory() +
                                      hostlib::CheckedModuleFileName());
  return module;
}

TEST(ManyDocuments, ThreadsDecodeAsTheSerialRunDoes) {
  ExpectSameAsSerial(ShippedModule());
}

// The checked build's registry of live records is shared by every thread: in the documented
// order it draws no line, and every result is the shipped module's, but for the one tell at
// each open.
TEST(ManyDocuments, CheckedBuildDecodesAsTheShippedModuleAndDrawsNoLine) {
  ASSERT_TRUE(CheckedModule().Loaded()) << CheckedModule().Error();
  const std::vector<std::string> checked = ExpectSameAsSerial(CheckedModule(), true);
  std::vector<std::string> shipped;
  for (const Image& image : MakeImages()) shipped.push_back(Decode(ShippedModule(), image));
  EXPECT_EQ(checked, shipped);
}

TEST(ManyDocuments, ProbeBuildLeavesNothingAllocated) {
  const uint32_t blocks = ProbedDocument::Probe().liveBlocks();
  ExpectSameAsSerial(ProbeModule());
  EXPECT_EQ(ProbedDocument::Probe().liveBlocks(), blocks);
  EXPECT_EQ(ProbedDocument::Probe().lockBalance(), 0);
}

// A host may decode another record from inside an output routine: here from inside OutRow and
// from inside OutUnitEnd of the outer document. Each inner document goes as it goes alone, and
// the outer one as it goes alone, call for call.
TEST(ManyDocuments, AnotherRecordIsDecodedFromInsideAnOutputRoutine) {
  const Bytes outerFile = PatternedWbmp(16, 3);
  const Image innerImage = {PatternedWbmp(9, 4), 2};  // stops, a save point, a restore
  for (const hostlib::Module* module : {&ShippedModule(), &ProbeModule()}) {
    SCOPED_TRACE(module->Path());
    const uint32_t blocks = ProbedDocument::Probe().liveBlocks();
    auto whole = [module](const Bytes& file) {
      Document doc(file, *module);
      EXPECT_EQ(doc.Open(), ZN_STATUS_OK);
      EXPECT_EQ(doc.Section(), ZN_STATUS_OK);
      EXPECT_EQ(doc.ReadToEnd(), ZN_STATUS_OK);
      EXPECT_EQ(doc.Close(), ZN_STATUS_OK);
      return doc.Lines();
    };
    const std::vector<std::string> outerAlone = whole(outerFile);
    const std::string innerAlone = Decode(*module, innerImage);

    std::vector<std::string> inner;
    Document outer(outerFile, *module);
    outer.Driver().rowSink = [&](const uint8_t*, uint32_t, uint32_t row) {
      if (row == 1) inner.push_back(Decode(*module, innerImage));
    };
    outer.Driver().endOfRowAnswer = [&](uint32_t row) {
      if (row == 1) inner.push_back(Decode(*module, innerImage));
      return 0u;
    };
    ASSERT_EQ(outer.Open(), ZN_STATUS_OK);
    ASSERT_EQ(outer.Section(), ZN_STATUS_OK);
    EXPECT_EQ(outer.ReadToEnd(), ZN_STATUS_OK);
    EXPECT_EQ(outer.Close(), ZN_STATUS_OK);
    EXPECT_EQ(outer.Lines(), outerAlone);
    EXPECT_EQ(inner, std::vector<std::string>(2, innerAlone));
    EXPECT_TRUE(outer.Driver().Problems().empty());
    outer.Free();
    EXPECT_EQ(ProbedDocument::Probe().liveBlocks(), blocks);
    EXPECT_EQ(ProbedDocument::Probe().lockBalance(), 0);
  }
}

}  // namespace
}  // namespace zntest
