// Random images written as PBM, turned into WBMP by netpbm's pbmtowbmp, decoded through the
// module: every pixel equals the original.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <unistd.h>

#include "module_fixture.h"

namespace zntest {
namespace {

struct Bitmap {
  uint32_t width, height;
  std::vector<Bytes> rows;  // PBM polarity: 1 is black
};

Bitmap RandomBitmap(std::mt19937& random) {
  std::uniform_int_distribution<uint32_t> extent(1, 2000);
  // Braces evaluate left to right, so the width is drawn before the height and the same seed gives
  // the same sequence on each run.
  Bitmap bitmap{extent(random), extent(random), {}};
  std::uniform_int_distribution<int> byte(0, 255);
  for (uint32_t r = 0; r < bitmap.height; ++r) {
    Bytes row((bitmap.width + 7) / 8);
    // This also fills the unused low bits of the last byte at random; a width of 9 has 7 of them.
    // The test masks them out.
    for (uint8_t& b : row) b = static_cast<uint8_t>(byte(random));
    bitmap.rows.push_back(row);
  }
  return bitmap;
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes ConvertWithNetpbm(const Bitmap& bitmap, const std::filesystem::path& folder) {
  const std::filesystem::path pbm = folder / "in.pbm", wbmp = folder / "out.wbmp";
  {
    // The inner scope closes the stream, so the whole file is written before the converter opens
    // it.
    std::ofstream out(pbm, std::ios::binary);
    out << "P4\n" << bitmap.width << " " << bitmap.height << "\n";
    for (const Bytes& row : bitmap.rows)
      out.write(reinterpret_cast<const char*>(row.data()),
                static_cast<std::streamsize>(row.size()));
  }
  const std::string command = "pbmtowbmp '" + pbm.string() + "' > '" + wbmp.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadFile(wbmp);
}

TEST(Netpbm, RandomImagesDecodePixelForPixel) {
  // The process id keeps runs going on at the same time out of each other's files.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("znwbmp-netpbm-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::mt19937 random(20261231);
  for (int image = 0; image < 24; ++image) {
    const Bitmap bitmap = RandomBitmap(random);
    SCOPED_TRACE(std::to_string(bitmap.width) + " x " + std::to_string(bitmap.height));
    Document doc(ConvertWithNetpbm(bitmap, folder));
    ASSERT_EQ(doc.Open(), ZN_STATUS_OK);
    ASSERT_EQ(doc.Section(), ZN_STATUS_OK);
    ASSERT_EQ(doc.Read(), ZN_STATUS_OK);
    const std::vector<Bytes> rows = doc.Log().Rows();
    ASSERT_EQ(rows.size(), bitmap.height);
    const unsigned tailBits = bitmap.width % 8;
    // Width 9 has 1 bit in its last byte: 0xFF << 7, cut to 8 bits, is 0x80. A width divisible by
    // 8 uses the whole byte and keeps 0xFF.
    const auto lastMask = static_cast<uint8_t>(tailBits == 0 ? 0xFF : 0xFF << (8 - tailBits));
    for (uint32_t r = 0; r < bitmap.height; ++r) {
      Bytes expected = bitmap.rows[r], got = rows[r];
      for (uint8_t& b : expected) b = static_cast<uint8_t>(~b);  // WBMP: 0 is black
      // Both sides are masked, since padding bits carry no pixel. back() is valid because widths
      // start at 1.
      expected.back() = static_cast<uint8_t>(expected.back() & lastMask);
      got.back() = static_cast<uint8_t>(got.back() & lastMask);
      ASSERT_EQ(got, expected) << "row " << r;
    }
  }
  // A failed ASSERT returns before this line, which leaves the last image's two files in place.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zntest
