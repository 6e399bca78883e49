/* zn_reasons.h, as a C host calls it, against tests/refusal_cases.tsv, the table znhost's own
 * messages are held to (tests/tool/errors.sh): for every row, the reason and the message byte
 * for byte, and for a file cut in its rows the truncation message at the row the header's
 * geometry gives. Each text is also written into every smaller buffer, which must hold its
 * start and a NUL, with the whole length answered.
 *
 *   host_reasons_test TABLE */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zn_reasons.h"

static int failures = 0;

static void Fail(const char* name, const char* what, const char* got, const char* expected) {
  fprintf(stderr, "%s: %s: got \"%s\", expected \"%s\"\n", name, what, got, expected);
  ++failures;
}

typedef size_t (*BytesWriter)(const uint8_t* bytes, size_t size, char* buffer, size_t capacity);

/* The writer's text in a buffer of ZN_REASON_CAPACITY, then in every smaller one. */
static void Expect(const char* name, const char* what, BytesWriter writer, const uint8_t* bytes,
                   size_t size, const char* expected) {
  char text[ZN_REASON_CAPACITY];
  char small[ZN_REASON_CAPACITY + 1];
  const size_t length = writer(bytes, size, text, sizeof text);
  size_t capacity;
  if (length != strlen(expected) || strcmp(text, expected) != 0) {
    Fail(name, what, text, expected);
    return;
  }
  for (capacity = 0; capacity <= length; ++capacity) {
    memset(small, '#', sizeof small);
    if (writer(bytes, size, small, capacity) != length ||
        (capacity > 0 && (strncmp(small, expected, capacity - 1) != 0 || small[capacity - 1])) ||
        small[capacity] != '#')
      Fail(name, "a smaller buffer", small, expected);
  }
}

static size_t Truncated(const uint8_t* bytes, size_t size, char* buffer, size_t capacity) {
  ZnWbmpHeader header;
  const uint32_t rowBytes =
      ZnParseHeader(bytes, size, &header) == ZN_REFUSAL_NONE ? ZnRowBytes(header.width) : 0;
  if (rowBytes == 0) return 0;
  return ZnTruncatedMessage((uint32_t)((size - header.size) / rowBytes) + 1, header.height, buffer,
                            capacity);
}

/* Splits a table line in place at its tabs; "-" is an empty field. Answers the field count. */
static int Fields(char* line, char* fields[], int most) {
  int count = 0, i;
  char* at = line;
  line[strcspn(line, "\r\n")] = '\0';
  while (count < most) {
    char* tab = strchr(at, '\t');
    fields[count++] = at;
    if (tab == NULL) break;
    *tab = '\0';
    at = tab + 1;
  }
  for (i = 0; i < count; ++i)
    if (strcmp(fields[i], "-") == 0) fields[i] += 1;
  return count;
}

int main(int argc, char** argv) {
  char line[1024];
  int rows = 0;
  FILE* table;
  if (argc != 2 || (table = fopen(argv[1], "r")) == NULL) {
    fprintf(stderr, "usage: host_reasons_test TABLE (a readable file)\n");
    return 2;
  }
  while (fgets(line, sizeof line, table) != NULL) {
    char* f[6];
    uint8_t bytes[64];
    size_t size = 0;
    unsigned byte;
    int used;
    const char* hex;
    if (line[0] == '#' || line[0] == '\n') continue;
    if (Fields(line, f, 6) != 6) {
      fprintf(stderr, "not six fields: %s\n", line);
      ++failures;
      continue;
    }
    for (hex = f[1]; size < sizeof bytes && sscanf(hex, "%2x%n", &byte, &used) == 1; hex += used)
      bytes[size++] = (uint8_t)byte;
    ++rows;
    if (strcmp(f[2], "cut-rows") == 0) {
      Expect(f[0], "reason", ZnRefusalReason, bytes, size, "");
      Expect(f[0], "message", Truncated, bytes, size, f[4]);
    } else {
      Expect(f[0], "reason", ZnRefusalReason, bytes, size, f[3]);
      Expect(f[0], "message", ZnRefusedMessage, bytes, size, f[4]);
    }
  }
  fclose(table);
  if (rows == 0) {
    fprintf(stderr, "no cases read from %s\n", argv[1]);
    return 1;
  }
  {
    /* The longest texts fit ZN_REASON_CAPACITY. */
    static const uint8_t kLargest[] = {0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0x7F};
    char text[ZN_REASON_CAPACITY];
    if (ZnRefusedMessage(kLargest, sizeof kLargest, text, sizeof text) >= sizeof text ||
        ZnTruncatedMessage(0xFFFFFFFFu, 0xFFFFFFFFu, text, sizeof text) >= sizeof text)
      Fail("the longest texts", "fit", text, "");
  }
  printf("%d cases, %d failures\n", rows, failures);
  return failures == 0 ? 0 : 1;
}
