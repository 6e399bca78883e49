/*
 * znwbmp refusal reasons: why the module refused a file, in words a host can show its users.
 * ZnStreamOpen and ZnStreamSection answer ZN_STATUS_BAD_FORMAT for every refusal; the reason is
 * in the file's first bytes (never more than ten), which the host reads again with the routines
 * here: the module's header grammar, the signatures of the other common image formats, and the
 * texts the project's own hosts (znhost, the desktop loaders, the Python package) give, written
 * here once and called by them all.
 *
 * Plain C: compiles as C99 (clean under -std=c99 -pedantic) and as C++11 or later. Static inline
 * functions only, so there is nothing to link and the module exports nothing more; none
 * allocates, keeps state or does I/O. It needs no other header of the project.
 *
 * ---- The texts ----
 * Each writer works as snprintf does: it writes at most `capacity` bytes to `buffer`, cutting
 * the text short if need be and always ending it with a NUL (nothing at all when `capacity` is
 * 0), and answers the whole text's length without the NUL, so that an answer of `capacity` or
 * more says the buffer was too small. ZN_REASON_CAPACITY bytes hold every text they write.
 *   ZnRefusedMessage    "not a WBMP image this module accepts (width 0)", for a refused file
 *   ZnRefusalReason     "width 0": the reason alone, "" for a header accepted
 *   ZnTruncatedMessage  "truncated: the file ends in row 2 of 7", for a file cut in its rows
 *
 * ---- The header grammar ----
 * A WBMP type 0 file begins with its type byte (0), a fixed-header byte that the module skips
 * whatever it holds, then width and height as multi-byte integers: seven value bits per byte,
 * the most significant group first, bit 7 set on every byte but the last. The module takes
 * integers of one to four bytes, and widths and heights of 1 to 65,535. The rows follow at once,
 * ZnRowBytes(width) bytes each.
 */
#ifndef ZNWBMP_HOST_ZN_REASONS_H
#define ZNWBMP_HOST_ZN_REASONS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZN_WBMP_TYPE_0 0u
#define ZN_WBMP_WIDTH_POSITION 2u      /* the width always begins at byte 2 */
#define ZN_WBMP_CONTINUATION_BIT 0x80u /* set on every byte of an integer but its last */
#define ZN_WBMP_VALUE_BITS 0x7Fu
#define ZN_WBMP_MAX_INTEGER_BYTES 4   /* a fourth byte with bit 7 set is refused */
#define ZN_WBMP_LARGEST_EXTENT 65535u /* the module counts and sizes rows in 16 bits */
#define ZN_WBMP_MAX_HEADER_BYTES 10u  /* two fixed bytes and two four-byte integers */

/* Bytes that hold every text the writers below write, its NUL included. */
#define ZN_REASON_CAPACITY 80u

/* The words every refusal begins with. */
#define ZN_REFUSED_TEXT "not a WBMP image this module accepts"

/* ---- One multi-byte integer, a byte at a time --------------------------------------------- */

typedef enum ZnIntegerStep {
  ZN_INTEGER_CONTINUE, /* bit 7 set: another byte follows */
  ZN_INTEGER_DONE,     /* the last byte: `value` is the integer */
  ZN_INTEGER_TOO_LONG  /* a fourth byte with bit 7 set */
} ZnIntegerStep;

/* Start from all zero: ZnIntegerReader reader = {0, 0}; */
typedef struct ZnIntegerReader {
  uint32_t value;
  int bytes;
} ZnIntegerReader;

static inline ZnIntegerStep ZnIntegerReaderStep(ZnIntegerReader* reader, uint8_t next) {
  reader->value = (reader->value << 7) | (uint32_t)(next & ZN_WBMP_VALUE_BITS);
  ++reader->bytes;
  if ((next & ZN_WBMP_CONTINUATION_BIT) == 0) return ZN_INTEGER_DONE;
  return reader->bytes == ZN_WBMP_MAX_INTEGER_BYTES ? ZN_INTEGER_TOO_LONG : ZN_INTEGER_CONTINUE;
}

/* ---- The whole header, a byte at a time ------------------------------------------------------ */

/* Why a header is refused, in the order the bytes show it. */
typedef enum ZnRefusal {
  ZN_REFUSAL_NONE,
  ZN_REFUSAL_NOT_TYPE_0,       /* the first byte is not 0 */
  ZN_REFUSAL_CUT,              /* the bytes end inside the header (ZnParseHeader only) */
  ZN_REFUSAL_INTEGER_TOO_LONG, /* width or height longer than four bytes */
  ZN_REFUSAL_ZERO_WIDTH,
  ZN_REFUSAL_ZERO_HEIGHT,
  ZN_REFUSAL_WIDTH_TOO_LARGE, /* above ZN_WBMP_LARGEST_EXTENT */
  ZN_REFUSAL_HEIGHT_TOO_LARGE
} ZnRefusal;

typedef enum ZnHeaderStep {
  ZN_HEADER_CONTINUE, /* the header goes on */
  ZN_HEADER_COMPLETE, /* this byte ended an accepted header */
  ZN_HEADER_REFUSED   /* the header can never be accepted: `refusal` says why */
} ZnHeaderStep;

typedef struct ZnWbmpHeader {
  uint8_t type;
  uint8_t fixed; /* byte 1, as the file holds it */
  uint32_t width;
  uint32_t height;
  size_t size; /* header bytes looked at: for an accepted header, where the first row starts */
} ZnWbmpHeader;

/* A reader fed the header's bytes one by one, for a host that reads as bytes arrive. Start it
 * as ZnHeaderReader reader = ZN_HEADER_READER_INIT. The type byte and an integer's length are
 * refused on the byte that shows them, a width or height out of range on the byte that ends it. */
typedef struct ZnHeaderReader {
  int field; /* 0 type, 1 fixed, 2 width, 3 height, 4 done */
  ZnIntegerReader integer;
  ZnWbmpHeader header;
  ZnRefusal refusal;
} ZnHeaderReader;
#define ZN_HEADER_READER_INIT \
  { 0, {0, 0}, {0, 0, 0, 0, 0}, ZN_REFUSAL_NONE }

static inline ZnHeaderStep ZnHeaderRefuse(ZnHeaderReader* reader, ZnRefusal refusal) {
  ++reader->header.size;
  reader->refusal = refusal;
  reader->field = 4;
  return ZN_HEADER_REFUSED;
}

static inline ZnHeaderStep ZnHeaderReaderStep(ZnHeaderReader* reader, uint8_t next) {
  uint32_t value;
  switch (reader->field) {
    case 0:
      reader->header.type = next;
      if (next != ZN_WBMP_TYPE_0) return ZnHeaderRefuse(reader, ZN_REFUSAL_NOT_TYPE_0);
      break;
    case 1: reader->header.fixed = next; break;
    case 2:
    case 3:
      switch (ZnIntegerReaderStep(&reader->integer, next)) {
        case ZN_INTEGER_CONTINUE: ++reader->header.size; return ZN_HEADER_CONTINUE;
        case ZN_INTEGER_TOO_LONG: return ZnHeaderRefuse(reader, ZN_REFUSAL_INTEGER_TOO_LONG);
        case ZN_INTEGER_DONE: break;
      }
      value = reader->integer.value;
      reader->integer.value = 0;
      reader->integer.bytes = 0;
      if (reader->field == 2) {
        reader->header.width = value;
        if (value == 0) return ZnHeaderRefuse(reader, ZN_REFUSAL_ZERO_WIDTH);
        if (value > ZN_WBMP_LARGEST_EXTENT)
          return ZnHeaderRefuse(reader, ZN_REFUSAL_WIDTH_TOO_LARGE);
        break;
      }
      reader->header.height = value;
      if (value == 0) return ZnHeaderRefuse(reader, ZN_REFUSAL_ZERO_HEIGHT);
      if (value > ZN_WBMP_LARGEST_EXTENT)
        return ZnHeaderRefuse(reader, ZN_REFUSAL_HEIGHT_TOO_LARGE);
      ++reader->header.size;
      reader->field = 4;
      return ZN_HEADER_COMPLETE;
    default: return reader->refusal == ZN_REFUSAL_NONE ? ZN_HEADER_COMPLETE : ZN_HEADER_REFUSED;
  }
  ++reader->header.size;
  ++reader->field;
  return ZN_HEADER_CONTINUE;
}

/* The header at the start of `bytes`; fills `*header` (never null) with what was read. Answers
 * ZN_REFUSAL_NONE for a complete header the module accepts, ZN_REFUSAL_CUT when the bytes end
 * before the header does. */
static inline ZnRefusal ZnParseHeader(const uint8_t* bytes, size_t size, ZnWbmpHeader* header) {
  ZnHeaderReader reader = ZN_HEADER_READER_INIT;
  ZnRefusal refusal = ZN_REFUSAL_CUT;
  size_t i;
  for (i = 0; i < size; ++i) {
    const ZnHeaderStep step = ZnHeaderReaderStep(&reader, bytes[i]);
    if (step == ZN_HEADER_CONTINUE) continue;
    refusal = reader.refusal;
    break;
  }
  *header = reader.header;
  return refusal;
}

/* Bytes of one row in the file: a bit a pixel, the last byte padded. */
static inline uint32_t ZnRowBytes(uint32_t width) {
  return width / 8u + (width % 8u != 0 ? 1u : 0u);
}

/* ---- Other formats ------------------------------------------------------------------------ */

/* "a PNG image", "a JPEG image", ... when the bytes begin with another common format's
 * signature (PNG, JPEG, GIF, BMP, TIFF, WebP, ICO, CUR and the netpbm formats, each told by at
 * most the first ten bytes); NULL otherwise. */
static inline const char* ZnOtherFormat(const uint8_t* bytes, size_t size) {
  /* `mask` 0 where any byte will do. */
  static const struct {
    const char* what;
    size_t size;
    uint8_t bytes[10];
    uint8_t mask[10];
  } kSignatures[] = {
      {"a PNG image",
       8,
       {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"a JPEG image", 3, {0xFF, 0xD8, 0xFF}, {0xFF, 0xFF, 0xFF}},
      {"a GIF image", 4, {'G', 'I', 'F', '8'}, {0xFF, 0xFF, 0xFF, 0xFF}},
      /* The four reserved bytes are zero: "BM" alone begins many texts. */
      {"a BMP image",
       10,
       {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0},
       {0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"a TIFF image", 4, {'I', 'I', '*', 0}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"a TIFF image", 4, {'M', 'M', 0, '*'}, {0xFF, 0xFF, 0xFF, 0xFF}},
      /* "RIFF", the size, "WEBP": the first ten bytes tell it from the other RIFF files. */
      {"a WebP image",
       10,
       {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E'},
       {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF}},
  };
  static const char* const kNetpbm[] = {"a PBM image", "a PGM image", "a PPM image", "a PBM image",
                                        "a PGM image", "a PPM image", "a PAM image"};
  size_t s, i;
  for (s = 0; s < sizeof kSignatures / sizeof kSignatures[0]; ++s) {
    int matches = size >= kSignatures[s].size;
    for (i = 0; matches && i < kSignatures[s].size; ++i)
      matches = (bytes[i] & kSignatures[s].mask[i]) == kSignatures[s].bytes[i];
    if (matches) return kSignatures[s].what;
  }
  /* ICO and CUR: 0, then 1 or 2, then a count of images that is not 0 (a WBMP of height 0
   * begins the same way). */
  if (size >= 6 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2) &&
      bytes[3] == 0 && (bytes[4] | bytes[5]) != 0)
    return bytes[2] == 1 ? "an ICO image" : "a CUR image";
  /* The netpbm formats: P1 to P7, then white space. */
  if (size >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' &&
      (bytes[2] == ' ' || (bytes[2] >= '\t' && bytes[2] <= '\r')))
    return kNetpbm[bytes[1] - '1'];
  return NULL;
}

/* ---- Writing the texts -------------------------------------------------------------------- */

/* Where a writer stands: the caller's buffer, and the whole text's length so far. */
typedef struct ZnText {
  char* buffer;
  size_t capacity;
  size_t length;
} ZnText;

static inline void ZnTextPut(ZnText* text, const char* piece) {
  for (; *piece != '\0'; ++piece, ++text->length)
    if (text->length + 1 < text->capacity) text->buffer[text->length] = *piece;
}

static inline void ZnTextPutNumber(ZnText* text, uint32_t number) {
  char digits[11];
  size_t at = sizeof digits - 1;
  digits[at] = '\0';
  do {
    digits[--at] = (char)('0' + number % 10u);
    number /= 10u;
  } while (number != 0);
  ZnTextPut(text, digits + at);
}

static inline size_t ZnTextEnd(ZnText* text) {
  if (text->capacity > 0)
    text->buffer[text->length < text->capacity ? text->length : text->capacity - 1] = '\0';
  return text->length;
}

static inline void ZnTextPutReason(ZnText* text, const uint8_t* bytes, size_t size) {
  ZnWbmpHeader header;
  const ZnRefusal refusal = ZnParseHeader(bytes, size, &header);
  const char* other = size == 0 ? NULL : ZnOtherFormat(bytes, size);
  if (refusal == ZN_REFUSAL_NONE) {
  } else if (size == 0) {
    ZnTextPut(text, "empty file");
  } else if (other != NULL) {
    ZnTextPut(text, "it is ");
    ZnTextPut(text, other);
  } else if (refusal == ZN_REFUSAL_NOT_TYPE_0) {
    ZnTextPut(text, "type ");
    ZnTextPutNumber(text, header.type);
    ZnTextPut(text, "; only type 0 is read");
  } else if (refusal == ZN_REFUSAL_CUT) {
    ZnTextPut(text, "the file ends inside its header");
  } else if (refusal == ZN_REFUSAL_INTEGER_TOO_LONG) {
    ZnTextPut(text, "an integer longer than four bytes");
  } else if (refusal == ZN_REFUSAL_ZERO_WIDTH) {
    ZnTextPut(text, "width 0");
  } else if (refusal == ZN_REFUSAL_ZERO_HEIGHT) {
    ZnTextPut(text, "height 0");
  } else {
    const int wide = refusal == ZN_REFUSAL_WIDTH_TOO_LARGE;
    ZnTextPut(text, wide ? "width " : "height ");
    ZnTextPutNumber(text, wide ? header.width : header.height);
    ZnTextPut(text, "; the largest is ");
    ZnTextPutNumber(text, ZN_WBMP_LARGEST_EXTENT);
  }
}

/* Why the header at the start of `bytes` (`size` of them; null will do when 0) is refused:
 * "type 1; only type 0 is read", "width 0", "width 65536; the largest is 65535", "an integer
 * longer than four bytes", "the file ends inside its header", "empty file", or, where the bytes
 * begin with another format's signature, "it is a PNG image". "" when the module accepts the
 * header. The first ten bytes decide; more may be given. */
static inline size_t ZnRefusalReason(const uint8_t* bytes, size_t size, char* buffer,
                                     size_t capacity) {
  ZnText text;
  text.buffer = buffer;
  text.capacity = capacity;
  text.length = 0;
  ZnTextPutReason(&text, bytes, size);
  return ZnTextEnd(&text);
}

/* What a host says of a file the module refused: ZN_REFUSED_TEXT, then the reason in
 * parentheses when the header shows one; "empty file, " first for an empty file. */
static inline size_t ZnRefusedMessage(const uint8_t* bytes, size_t size, char* buffer,
                                      size_t capacity) {
  ZnText text;
  size_t before;
  text.buffer = buffer;
  text.capacity = capacity;
  text.length = 0;
  if (size == 0) {
    ZnTextPut(&text, "empty file, ");
    ZnTextPut(&text, ZN_REFUSED_TEXT);
    return ZnTextEnd(&text);
  }
  ZnTextPut(&text, ZN_REFUSED_TEXT " (");
  before = text.length;
  ZnTextPutReason(&text, bytes, size);
  if (text.length == before) {
    text.length -= 2; /* no reason: no parentheses */
  } else {
    ZnTextPut(&text, ")");
  }
  return ZnTextEnd(&text);
}

/* What a host says of a file cut in its rows: "truncated: the file ends in row 2 of 7", `row`
 * the first row the file does not hold whole. */
static inline size_t ZnTruncatedMessage(uint32_t row, uint32_t height, char* buffer,
                                        size_t capacity) {
  ZnText text;
  text.buffer = buffer;
  text.capacity = capacity;
  text.length = 0;
  ZnTextPut(&text, "truncated: the file ends in row ");
  ZnTextPutNumber(&text, row);
  ZnTextPut(&text, " of ");
  ZnTextPutNumber(&text, height);
  return ZnTextEnd(&text);
}

#ifdef __cplusplus
}
#endif

#endif /* ZNWBMP_HOST_ZN_REASONS_H */
