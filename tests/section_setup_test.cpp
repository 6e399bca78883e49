// Section set-up: decoding, geometry, the row buffer and the six calls that describe the image.
#include <algorithm>
#include <array>
#include <cstring>

#include "module/proc_record.h"
#include "module_fixture.h"

namespace zntest {
namespace {

// Set-up on a one-pixel image reads two size bytes, so the stream stops at 4, the first row, while
// the record keeps position 2, where the width starts.
TEST(Section, OneByOneImageTranscriptAndState) {
  Document doc({0x00, 0x00, 0x01, 0x01, 0x7F});
  ASSERT_EQ(doc.Open(), ZN_STATUS_OK);
  doc.Log().Clear();

  EXPECT_EQ(doc.Section(), ZN_STATUS_OK);

  EXPECT_EQ(doc.Lines(), SectionLines(1, 1, 2));
  const Bytes header = {0x34, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0,
                        0,    0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                        0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto& calls = doc.Log().Calls();
  const auto imageHeader = std::find_if(calls.begin(), calls.end(), [](const hostlib::Call& call) {
    return call.kind == hostlib::CallKind::OutImageHeader;
  });
  ASSERT_NE(imageHeader, calls.end());
  EXPECT_EQ(imageHeader->bytes, header);
  const FilterData& data = doc.Record()->data;
  // One pixel needs one byte, the stride is rounded up to a multiple of 4, and the buffer holds a
  // single stride.
  EXPECT_EQ(data.section.rowBytes, 1);
  EXPECT_EQ(data.section.rowStride, 4);
  EXPECT_EQ(data.rowBufferBytes, 4);
  EXPECT_NE(data.rowBuffer, nullptr);
  EXPECT_EQ(data.save.position, 2u);
  EXPECT_EQ(data.save.rowsDelivered, 0);
  EXPECT_EQ(doc.Memory().Position(), 4u);
}

struct GeometryCase {
  Bytes widthBytes;
  uint32_t width;
  uint16_t rowBytes;
  uint16_t rowStride;
};

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

// Each size byte carries seven bits, highest group first, and a set top bit says that another byte
// follows: 83 FF 7F is 3 * 16384 + 127 * 128 + 127 = 65535. The row then takes (width + 7) / 8
// bytes, rounded down, and the stride is that rounded up to a multiple of 4: 33 pixels give 5 and
// 8, 200 give 25 and 28.
TEST_P(Geometry, DecodesWidthAndSizesTheRow) {
  const GeometryCase& c = GetParam();
  Bytes file = {0x00, 0x00};
  file.insert(file.end(), c.widthBytes.begin(), c.widthBytes.end());
  file.push_back(0x64);  // height 100
  Document doc(file);
  ASSERT_EQ(doc.Open(), ZN_STATUS_OK);
  doc.Log().Clear();

  ASSERT_EQ(doc.Section(), ZN_STATUS_OK);

  EXPECT_EQ(doc.Lines(), SectionLines(c.width, 100, static_cast<int>(c.widthBytes.size()) + 1));
  const SectionBlock& section = doc.Record()->data.section;
  EXPECT_EQ(section.width, c.width);
  EXPECT_EQ(section.height, 100u);
  EXPECT_EQ(section.bitsPerPixel, 1);
  EXPECT_EQ(section.rowBytes, c.rowBytes);
  EXPECT_EQ(section.rowStride, c.rowStride);
  // The file ends with its header, so set-up can't depend on a row byte and leaves the stream
  // where the first row would start.
  EXPECT_EQ(doc.Memory().Position(), file.size());
}

INSTANTIATE_TEST_SUITE_P(
    Widths, Geometry,
    ::testing::Values(GeometryCase{{0x01}, 1, 1, 4}, GeometryCase{{0x80, 0x01}, 1, 1, 4},
                      GeometryCase{{0x08}, 8, 1, 4}, GeometryCase{{0x09}, 9, 2, 4},
                      GeometryCase{{0x20}, 32, 4, 4}, GeometryCase{{0x21}, 33, 5, 8},
                      GeometryCase{{0x81, 0x48}, 200, 25, 28},
                      GeometryCase{{0x85, 0x00}, 640, 80, 80},
                      GeometryCase{{0x83, 0xFF, 0x7F}, 65535, 8192, 8192},
                      GeometryCase{{0x80, 0x83, 0xFF, 0x7F}, 65535, 8192, 8192}));

// Open has already refused the type and left it in the record. Set-up then makes one seek, reads
// nothing and refuses as well, with the record unchanged byte for byte.
TEST(Section, RefusedTypeSeeksOnceAndChangesNothing) {
  Document doc({0x02, 0x00, 0x01, 0x01, 0x00});
  ASSERT_EQ(doc.Open(), ZN_STATUS_BAD_FORMAT);
  doc.Log().Clear();
  ZnProcRecord before;
  std::memcpy(&before, doc.Record(), sizeof before);

  EXPECT_EQ(doc.Section(), ZN_STATUS_BAD_FORMAT);

  EXPECT_EQ(doc.Lines(), std::vector<std::string>{kSeekToStart});
  EXPECT_EQ(std::memcmp(&before, doc.Record(), sizeof before), 0);
}

// Geometry and save block are filled in before the allocation, so they hold their values after the
// failure while rowBuffer is null. Close has no buffer to free then: the live count stays at the
// record alone, and falls back once the Document goes out of scope.
TEST(Section, AllocationFailureAnswersNoMemoryWithoutOutputCalls) {
  const hostlib::Module& probe = ProbeModule();
  const uint32_t live = probe.MemoryProbe().liveBlocks();
  {
    Document doc(PatternedWbmp(33, 2), probe);
    ASSERT_EQ(doc.Open(), ZN_STATUS_OK);
    doc.Log().Clear();
    // Armed after Open, when the record already exists, so the row buffer is the allocation that
    // fails.
    probe.MemoryProbe().failAllocation(1, 0);

    EXPECT_EQ(doc.Section(), ZN_STATUS_NO_MEMORY);

    EXPECT_EQ(doc.Lines(), HeaderDecodeLines(2));
    const FilterData& data = doc.Record()->data;
    EXPECT_EQ(data.rowBuffer, nullptr);
    EXPECT_EQ(data.save.position, 2u);
    EXPECT_EQ(data.save.rowsDelivered, 0);
    EXPECT_EQ(data.section.width, 33u);
    EXPECT_EQ(data.section.height, 2u);
    EXPECT_EQ(data.section.rowBytes, 5);
    EXPECT_EQ(data.section.rowStride, 8);
    EXPECT_EQ(probe.MemoryProbe().liveBlocks(), live + 1);  // the record alone
    EXPECT_EQ(doc.Close(), ZN_STATUS_OK);
    EXPECT_EQ(probe.MemoryProbe().liveBlocks(), live + 1);
  }
  EXPECT_EQ(probe.MemoryProbe().liveBlocks(), live);
}

// The restored block says position 9 with 3 rows delivered. Set-up overwrites those six bytes with
// 2 and 0 and leaves the other 14 as restored, so a save point has to go back in after set-up, not
// before.
TEST(Section, RestartsFromPositionTwoWhateverWasRestored) {
  Document doc(PatternedWbmp(16, 4));
  ASSERT_EQ(doc.Open(), ZN_STATUS_OK);
  doc.Log().Clear();
  const uint8_t restored[ZN_SAVE_BLOCK_SIZE] = {9, 0, 0, 0, 3, 0,  1,  2,  3,  4,
                                                5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  doc.Rtns().setData(restored, doc.Record());

  ASSERT_EQ(doc.Section(), ZN_STATUS_OK);

  std::array<uint8_t, ZN_SAVE_BLOCK_SIZE> save;
  doc.Rtns().getData(save.data(), doc.Record());
  const std::array<uint8_t, ZN_SAVE_BLOCK_SIZE> expected = {2, 0, 0, 0, 0, 0,  1,  2,  3,  4,
                                                            5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  EXPECT_EQ(save, expected);
  EXPECT_EQ(doc.LinesOf(hostlib::CallKind::Seek), HeaderDecodeLines(0));
}

}  // namespace
}  // namespace zntest
