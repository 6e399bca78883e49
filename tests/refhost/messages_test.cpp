/*
 * Pins the exact wording given for refused and truncated WBMP files. Byte strings go through
 * RefusalReason, which gives the bare cause, and RefusedMessage, which sets that cause in a full
 * sentence; the two are checked side by side so that they cannot drift apart. One table covers
 * WBMP headers, good and bad, and a second one the first bytes of other image formats. The
 * remaining tests cover bytes after the header, the truncation text and the fixed refusal text.
 */
#include "refhost/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RefusalCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* reason;
  // Spelled out in full, not joined from the reason, because the empty file's text has no
  // parentheses and would not fit a common pattern.
  const char* message;
};

// Integers hold 7 bits a byte, high bits first, and a set top bit means that more follow: 0x84
// 0x80 0x00 is 4 * 16384 = 65536, one over the limit, and 0x83 0xFF 0x7F is 65535. Four bytes with
// the top bit set make the integer too long whatever comes next, so that reason wins over the
// file's end. Length is judged by bytes, not value: 0x80 0x80 0x80 0x09 is an accepted 9.
const RefusalCase kCases[] = {
    {"empty", {}, "empty file", "empty file, not a WBMP image this module accepts"},
    {"type byte only",
     {0x00},
     "the file ends inside its header",
     "not a WBMP image this module accepts (the file ends inside its header)"},
    {"cut inside the width",
     {0x00, 0x00, 0x81},
     "the file ends inside its header",
     "not a WBMP image this module accepts (the file ends inside its header)"},
    {"no height",
     {0x00, 0x00, 0x01},
     "the file ends inside its header",
     "not a WBMP image this module accepts (the file ends inside its header)"},
    {"type 1",
     {0x01, 0x00, 0x01, 0x01, 0x80},
     "type 1; only type 0 is read",
     "not a WBMP image this module accepts (type 1; only type 0 is read)"},
    {"a PNG signature cut short",
     {0x89, 'P', 'N', 'G', '\r', '\n'},
     "type 137; only type 0 is read",
     "not a WBMP image this module accepts (type 137; only type 0 is read)"},
    {"width 0",
     {0x00, 0x00, 0x00, 0x01},
     "width 0",
     "not a WBMP image this module accepts (width 0)"},
    {"height 0",
     {0x00, 0x00, 0x01, 0x00},
     "height 0",
     "not a WBMP image this module accepts (height 0)"},
    {"width 65536",
     {0x00, 0x00, 0x84, 0x80, 0x00, 0x01},
     "width 65536; the largest is 65535",
     "not a WBMP image this module accepts (width 65536; the largest is 65535)"},
    {"height 65536",
     {0x00, 0x00, 0x01, 0x84, 0x80, 0x00},
     "height 65536; the largest is 65535",
     "not a WBMP image this module accepts (height 65536; the largest is 65535)"},
    {"the largest four-byte width",
     {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x01},
     "width 268435455; the largest is 65535",
     "not a WBMP image this module accepts (width 268435455; the largest is 65535)"},
    {"a five-byte width",
     {0x00, 0x00, 0x81, 0x81, 0x81, 0x81, 0x01, 0x01},
     "an integer longer than four bytes",
     "not a WBMP image this module accepts (an integer longer than four bytes)"},
    {"a five-byte height cut short",
     {0x00, 0x00, 0x01, 0x80, 0x80, 0x80, 0x80},
     "an integer longer than four bytes",
     "not a WBMP image this module accepts (an integer longer than four bytes)"},
    // Headers the reader accepts: the module's refusal then stands without a reason.
    {"1 x 1", {0x00, 0x00, 0x01, 0x01}, "", "not a WBMP image this module accepts"},
    {"65535 x 65535, any fixed byte",
     {0x00, 0xFF, 0x83, 0xFF, 0x7F, 0x83, 0xFF, 0x7F},
     "",
     "not a WBMP image this module accepts"},
    {"four-byte integers of small values",
     {0x00, 0x00, 0x80, 0x80, 0x80, 0x09, 0x80, 0x03},
     "",
     "not a WBMP image this module accepts"},
};

TEST(Messages, ReasonAndMessageForEachHeader) {
  for (const RefusalCase& c : kCases) {
    EXPECT_EQ(refhost::RefusalReason(c.bytes), c.reason) << c.name;
    EXPECT_EQ(refhost::RefusedMessage(c.bytes), c.message) << c.name;
  }
}

// Another format's first bytes name that format; the reason stays the header's where they do not
// quite match.
TEST(Messages, OtherFormatsSignatures) {
  struct Signature {
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  // Near misses stand among the real signatures: a 1 at byte 8 stops 'BM' from counting as BMP,
  // and 'P4' needs white space after it. The ICO and CUR bytes also read as a type 0 header of
  // width 1 or 2 and height 0, so the signature has to win over the header's reason; with a 0 at
  // byte 4 the answer is "height 0" again.
  const Signature kSignatures[] = {
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0}, "it is a PNG image"},
      {{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f'}, "it is a JPEG image"},
      {{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, "it is a GIF image"},
      {{'B', 'M', 0x46, 0, 0, 0, 0, 0, 0, 0}, "it is a BMP image"},
      {{'B', 'M', 0x46, 0, 0, 0, 0, 0, 1, 0}, "type 66; only type 0 is read"},
      {{'I', 'I', '*', 0, 8, 0, 0, 0, 0, 0}, "it is a TIFF image"},
      {{'M', 'M', 0, '*', 0, 0, 0, 8, 0, 0}, "it is a TIFF image"},
      {{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'E'}, "it is a WebP image"},
      {{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A'}, "type 82; only type 0 is read"},
      {{0, 0, 1, 0, 1, 0, 16, 16, 0, 0}, "it is an ICO image"},
      {{0, 0, 2, 0, 1, 0, 32, 32, 0, 0}, "it is a CUR image"},
      {{0, 0, 1, 0, 0, 0, 16, 16, 0, 0}, "height 0"},
      {{'P', '1', '\n', '2'}, "it is a PBM image"},
      {{'P', '2', ' ', '2'}, "it is a PGM image"},
      {{'P', '3', '\t', '2'}, "it is a PPM image"},
      {{'P', '4', '\n', '2'}, "it is a PBM image"},
      {{'P', '5', '\r', '2'}, "it is a PGM image"},
      {{'P', '6', '\n', '2'}, "it is a PPM image"},
      {{'P', '7', '\n', 'W'}, "it is a PAM image"},
      {{'P', '8', '\n', '2'}, "type 80; only type 0 is read"},
      {{'P', '4', 'x', '2'}, "type 80; only type 0 is read"},
  };
  for (const Signature& s : kSignatures) {
    EXPECT_EQ(refhost::RefusalReason(s.bytes), s.reason) << s.reason;
    // Each reason in this table is non-empty, so the parentheses are expected every time.
    EXPECT_EQ(refhost::RefusedMessage(s.bytes),
              std::string("not a WBMP image this module accepts (") + s.reason + ")");
  }
}

TEST(Messages, BytesAfterTheHeaderDoNotChangeTheReason) {
  const std::vector<uint8_t> widthZeroThenRows = {0x00, 0x00, 0x00, 0x05, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(refhost::RefusalReason(widthZeroThenRows), "width 0");
  // A 9 x 2 image has two bytes a row, so the four bytes after the header are exactly its pixels.
  const std::vector<uint8_t> wholeImage = {0x00, 0x00, 0x09, 0x02, 0xFF, 0x80, 0x00, 0x00};
  EXPECT_EQ(refhost::RefusalReason(wholeImage), "");
}

TEST(Messages, Truncated) {
  // The row number appears as passed, with nothing added, so the caller decides where counting
  // starts.
  EXPECT_EQ(refhost::TruncatedMessage(2, 7), "truncated: the file ends in row 2 of 7");
  EXPECT_EQ(refhost::TruncatedMessage(1, 65535), "truncated: the file ends in row 1 of 65535");
}

TEST(Messages, RefusedText) {
  // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
  // addresses.
  EXPECT_STREQ(refhost::kRefusedText, "not a WBMP image this module accepts");
}

}  // namespace
