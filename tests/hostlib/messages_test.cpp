/*
 * Checks the reasons, messages and outcomes given for refused and cut files, mostly against the
 * table at ZN_REFUSAL_CASES. Cases() parses that table on first use and three tests share the
 * rows, with the kind column choosing which expectations apply. One of them also steps
 * wbmp::HeaderReader through the bytes to find where it refuses. The remaining tests use fixed
 * inputs. An empty table fails the first test alone, since the loops of the others then have
 * nothing to run over.
 */
#include "hostlib/messages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostlib/opening.h"
#include "wbmp/header.h"

namespace {

// A row of tests/refusal_cases.tsv, the table every host's tests read.
struct RefusalCase {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string kind;
  std::string reason;
  std::string message;
  // The count of bytes taken when the header is refused, in decimal, or empty if it is not
  // refused.
  std::string decided;
};

// Splits at tabs and turns a lone "-" into an empty field. An empty last column has to be written
// as "-", because getline gives no field after a trailing tab.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');)
    fields.push_back(field == "-" ? "" : field);
  return fields;
}

// Bytes are separated by white space: "00 00 81" gives three. Reading stops at the first token
// that is not hex.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  std::istringstream in(hex);
  for (unsigned byte; in >> std::hex >> byte;) bytes.push_back(static_cast<uint8_t>(byte));
  return bytes;
}

const std::vector<RefusalCase>& Cases() {
  static const std::vector<RefusalCase> cases = [] {
    std::vector<RefusalCase> read;
    std::ifstream in(ZN_REFUSAL_CASES);
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      const std::vector<std::string> f = Fields(line);
      // A malformed row fails the test that first asks for the table and is left out, so the f[0]
      // to f[5] below exist.
      if (f.size() != 6) ADD_FAILURE() << "not six fields: " << line;
      if (f.size() == 6) read.push_back({f[0], FromHex(f[1]), f[2], f[3], f[4], f[5]});
    }
    return read;
  }();
  return cases;
}

TEST(Messages, ReasonMessageAndOutcomeOfEachCase) {
  ASSERT_FALSE(Cases().empty()) << "no cases read from " << ZN_REFUSAL_CASES;
  for (const RefusalCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The header of such a file is good and its rows are cut, so there is no reason to give.
    if (c.kind == "cut-rows") {
      EXPECT_EQ(hostlib::RefusalReason(c.bytes), "");
      continue;
    }
    EXPECT_EQ(hostlib::RefusalReason(c.bytes), c.reason);
    EXPECT_EQ(hostlib::RefusedMessage(c.bytes), c.message);
    const hostlib::Opening opening = hostlib::RefusedOpening(c.bytes);
    EXPECT_EQ(opening.outcome, c.kind == "cut" ? hostlib::Outcome::Cut : hostlib::Outcome::Refused);
    EXPECT_EQ(opening.OtherType(), c.kind == "other-type");
    EXPECT_EQ(opening.message, c.message);
    EXPECT_EQ(opening.reason, c.reason);
  }
}

// A reader fed a byte at a time (the desktop loader's) refuses on the byte the table names.
TEST(Messages, HeaderRefusedOnTheDecidingByte) {
  for (const RefusalCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    wbmp::HeaderReader reader;
    std::size_t taken = 0;
    wbmp::HeaderStep step = wbmp::HeaderStep::Continue;
    // Stops on the first answer other than Continue; taken then includes the deciding byte, so a
    // refusal on the third byte gives "3".
    while (step == wbmp::HeaderStep::Continue && taken < c.bytes.size())
      step = reader.Step(c.bytes[taken++]);
    if (c.decided.empty())
      EXPECT_NE(step, wbmp::HeaderStep::Refused);
    else
      EXPECT_EQ(step == wbmp::HeaderStep::Refused ? std::to_string(taken) : "not refused",
                c.decided);
  }
}

// Headers the reader accepts: the module's refusal then stands without a reason.
TEST(Messages, AcceptedHeadersHaveNoReason) {
  // A set high bit continues an integer, seven bits a byte: 0x83 0xFF 0x7F is 3 * 16384 + 127 *
  // 128 + 127 = 65535.
  const std::vector<uint8_t> kAccepted[] = {
      {0x00, 0x00, 0x01, 0x01},                          // 1 x 1
      {0x00, 0xFF, 0x83, 0xFF, 0x7F, 0x83, 0xFF, 0x7F},  // 65535 x 65535, any fixed byte
      {0x00, 0x00, 0x80, 0x80, 0x80, 0x09, 0x80, 0x03},  // four-byte integers of small values
  };
  for (const std::vector<uint8_t>& bytes : kAccepted) {
    EXPECT_EQ(hostlib::RefusalReason(bytes), "");
    EXPECT_EQ(hostlib::RefusedMessage(bytes), "not a WBMP image this module accepts");
  }
}

// What follows a refused header, or an accepted one, is not read for the reason.
TEST(Messages, BytesAfterTheHeaderDoNotChangeTheReason) {
  for (const RefusalCase& c : Cases()) {
    // A header cut short is left out, because the added bytes would carry it on and could change
    // the answer.
    if (c.kind != "refused" && c.kind != "other-type" && c.kind != "cut-rows") continue;
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> longer = c.bytes;
    longer.insert(longer.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(hostlib::RefusalReason(longer), c.reason);
  }
}

TEST(Messages, Truncated) {
  // The row comes first and the height second.
  EXPECT_EQ(hostlib::TruncatedMessage(2, 7), "truncated: the file ends in row 2 of 7");
  EXPECT_EQ(hostlib::TruncatedMessage(1, 65535), "truncated: the file ends in row 1 of 65535");
}

TEST(Messages, RefusedText) {
  EXPECT_STREQ(hostlib::kRefusedText, "not a WBMP image this module accepts");
}

}  // namespace
