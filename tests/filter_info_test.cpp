// Filter information: every query's exact bytes and width, and the build date and time.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "module/proc_record.h"
#include "module_fixture.h"

namespace zntest {
namespace {

// Passes sentinel-filled buffers to the module's getInfo and compares them whole, so a wrong value
// and a write beyond the answer's width both fail. A parameterised suite holds the fixed answers;
// separate tests take unknown queries, the block sizes against what the copy routines write, and
// the build stamp. No expected answer contains 0xEE, so a byte left unwritten cannot pass for part
// of one.
constexpr uint8_t kUntouched = 0xEE;
using Buffer = std::array<uint8_t, 32>;

Buffer Fresh() {
  Buffer buffer;
  buffer.fill(kUntouched);
  return buffer;
}

struct InfoCase {
  uint32_t query;
  Bytes answer;
};

class InfoQuery : public ::testing::TestWithParam<InfoCase> {};

// The second pass shows that asking again gives the same answer. Laying the answer over a sentinel
// buffer fixes the width too: query 12 has four bytes, so bytes 4 to 31 must still be 0xEE.
TEST_P(InfoQuery, WritesItsValueAtItsWidthAndNothingMore) {
  const ZnRoutineTable& rtns = ShippedModule().Routines();
  for (int repeat = 0; repeat < 2; ++repeat) {
    Buffer buffer = Fresh();
    EXPECT_EQ(rtns.getInfo(buffer.data(), GetParam().query), 1);
    Buffer expected = Fresh();
    std::copy(GetParam().answer.begin(), GetParam().answer.end(), expected.begin());
    EXPECT_EQ(buffer, expected);
  }
}

// Answers are little-endian: {0x58, 0x02} is 0x0258, or 600. The last two cases show that the
// upper 16 bits of a query are ignored: 0xABCD0001 answers as 1 and 0x0001000B as 11.
INSTANTIATE_TEST_SUITE_P(Queries, InfoQuery,
                         ::testing::Values(InfoCase{1, {0x14, 0x00}}, InfoCase{2, {0x58, 0x02}},
                                           InfoCase{3, {0x00, 0x00}}, InfoCase{4, {0x90, 0x01}},
                                           InfoCase{5, {0xB8, 0x01}}, InfoCase{6, {0x01, 0x00}},
                                           InfoCase{7, {0x43, 0x06}}, InfoCase{10, {0x00, 0x00}},
                                           InfoCase{11, {0x20, 0x02}},
                                           InfoCase{12, {0x78, 0x56, 0x34, 0x12}},
                                           InfoCase{13, {0x00, 0x00, 0x00, 0x00}},
                                           InfoCase{0xABCD0001, {0x14, 0x00}},
                                           InfoCase{0x0001000B, {0x20, 0x02}}));

TEST(Info, UnknownQueriesAnswerZeroAndWriteNothing) {
  // 0x00010000 has a low half of 0, so it must be refused just as 0 is.
  for (uint32_t query : {0u, 14u, 0xFFFFu, 0x00010000u}) {
    Buffer buffer = Fresh();
    EXPECT_EQ(ShippedModule().Routines().getInfo(buffer.data(), query), 0) << query;
    EXPECT_EQ(buffer, Fresh()) << query;
  }
}

TEST(Info, BlockSizesAreWhatTheCopyRoutinesWrite) {
  Document doc(PatternedWbmp(8, 1));
  doc.OpenAndSection();
  const FilterData& data = doc.Record()->data;
  struct Copy {
    uint32_t query;
    ZnGetDataFn copy;
    const void* block;
  };
  for (const Copy& c : {Copy{1, doc.Rtns().getData, &data.save},
                        Copy{11, doc.Rtns().getSectionData, &data.section}}) {
    // Both queries answer in two bytes, which fill this variable exactly.
    uint16_t size = 0;
    ASSERT_EQ(doc.Rtns().getInfo(&size, c.query), 1);
    // The 16 spare bytes catch a copy that runs over its reported size: for 20, bytes 20 to 35
    // must stay 0xEE.
    std::vector<uint8_t> buffer(size + 16u, kUntouched);
    c.copy(buffer.data(), doc.Record());
    EXPECT_EQ(std::memcmp(buffer.data(), c.block, size), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + size, buffer.end()),
              std::vector<uint8_t>(16, kUntouched));
  }
}

// The instant a UTC "Mmm dd yyyy" and "hh:mm:ss" name.
std::chrono::sys_seconds ParseStamp(const std::string& date, const std::string& time) {
  static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // Each name takes three letters, so "Mar", found at 6, gives 6 / 3 + 1 = 3.
  const auto month = static_cast<unsigned>(months.find(date.substr(0, 3)) / 3 + 1);
  int day = 0, year = 0, hours = 0, minutes = 0, seconds = 0;
  // Skips the month and its blank; %d also passes over the padding of a one-digit day.
  std::sscanf(date.c_str() + 4, "%d %d", &day, &year);
  std::sscanf(time.c_str(), "%d:%d:%d", &hours, &minutes, &seconds);
  const std::chrono::sys_days midnight{std::chrono::year{year} / std::chrono::month{month} /
                                       std::chrono::day{static_cast<unsigned>(day)}};
  return midnight + std::chrono::hours{hours} + std::chrono::minutes{minutes} +
         std::chrono::seconds{seconds};
}

TEST(Info, BuildDateAndTimeAreTheModulesOwn) {
  const ZnRoutineTable& rtns = ShippedModule().Routines();
  Buffer date = Fresh(), time = Fresh();
  ASSERT_EQ(rtns.getInfo(date.data(), ZN_INFO_BUILD_DATE), 1);
  ASSERT_EQ(rtns.getInfo(time.data(), ZN_INFO_BUILD_TIME), 1);
  // "Mmm dd yyyy" is 11 characters, so its terminator is at index 11; the time's 8 characters put
  // it at 8.
  EXPECT_EQ(date[11], 0);
  EXPECT_EQ(date[12], kUntouched);
  EXPECT_EQ(time[8], 0);
  EXPECT_EQ(time[9], kUntouched);
  const std::string dateText(reinterpret_cast<char*>(date.data()));
  const std::string timeText(reinterpret_cast<char*>(time.data()));
  // Checked before ParseStamp, which does not validate its input. A one-digit day is padded with a
  // blank, not a zero.
  ASSERT_TRUE(std::regex_match(
      dateText,
      std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) "
                 "[0-9]{4}")))
      << dateText;
  ASSERT_TRUE(std::regex_match(timeText, std::regex("([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]")))
      << timeText;

  // A build given SOURCE_DATE_EPOCH (a package build, whose tests run with it too) stamps that
  // instant in UTC, whatever the time zone; any other build stamps the time just before the
  // module file was written.
  const std::chrono::sys_seconds stamp = ParseStamp(dateText, timeText);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    EXPECT_EQ(stamp.time_since_epoch().count(), std::stoll(epoch)) << dateText << " " << timeText;
    return;
  }
  const auto written =
      std::chrono::file_clock::to_sys(std::filesystem::last_write_time(ShippedModule().Path()));
  // Positive when the file is newer than the stamp: 12:00:00 stamped and 12:00:40 written gives
  // 40. The cast truncates toward zero, so -5.9 seconds counts as -5 and passes.
  const auto apart = std::chrono::duration_cast<std::chrono::seconds>(written - stamp).count();
  EXPECT_GE(apart, -5);
  EXPECT_LE(apart, 600);
}

}  // namespace
}  // namespace zntest
