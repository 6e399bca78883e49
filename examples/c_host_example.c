/* An example filter host in plain C, built against zn_filter.h alone: it loads the module,
 * decodes a WBMP file and writes it as a PBM file (netpbm's raw P4, in which 1 is black).
 *
 *   c_host_example [--breach] [MODULE] [IN.wbmp OUT.pbm]
 *   c_host_example --version
 *
 * Without files it decodes a 1 x 1 image of its own and prints what arrives: a quick sign that
 * the module loads and works. MODULE is the module file to load instead of ZNWBMP_MODULE_PATH
 * (by default znwbmp.dll, which Windows looks for beside the program first, or ./znwbmp.so).
 * --breach commits one breach of the calling order on purpose, a read after the close, which
 * the shipped module refuses without a word and the checked build (znwbmp_checked) reports on
 * standard error with the rule broken.
 *
 * Built with ZN_EXAMPLE_LINKED defined, it calls the module through its import library
 * (libznwbmp.dll.a, or znwbmp.lib made from znwbmp.def) instead of loading it, and takes no
 * MODULE. On Windows the names are taken in full from the wide command line, so that any name
 * opens. --version prints the header's version. Exit status: 0 done, 1 an error (said on
 * standard error), 2 a wrong command line. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "zn_filter.h"

static const char* const kProgram = "c_host_example";

/* ---- Names: UTF-8 here, wide for Windows' own calls ---- */

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
/* after windows.h, which it needs */
#include <shellapi.h>
#include <stdlib.h>
#if defined(_MSC_VER)
#pragma comment(lib, "shell32")
#endif
/* `utf8` as a wide string to free, or NULL. */
static wchar_t* Wide(const char* utf8) {
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
  wchar_t* wide = size > 0 ? (wchar_t*)malloc(sizeof(wchar_t) * (size_t)size) : NULL;
  if (wide != NULL) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, size);
  return wide;
}
static char* Utf8(const wchar_t* wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
  char* utf8 = size > 0 ? (char*)malloc((size_t)size) : NULL;
  if (utf8 != NULL) WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, size, NULL, NULL);
  return utf8;
}
static FILE* OpenNamed(const char* name, const wchar_t* mode) {
  wchar_t* wide = Wide(name);
  FILE* file = wide != NULL ? _wfopen(wide, mode) : NULL;
  free(wide);
  return file;
}
#define OPEN_MODE(mode) L##mode
#else
#define OpenNamed fopen
#define OPEN_MODE(mode) mode
#endif

/* ---- Finding ZnGetRtns: the one routine a host looks up; the table gives the rest ---- */

#if defined(ZN_EXAMPLE_LINKED)
static ZnGetRtnsFn FindGetRtns(const char* path) {
  (void)path;
  return ZnGetRtns;
}
static void ReleaseModule(void) {}

#elif defined(_WIN32)
#ifndef ZNWBMP_MODULE_PATH
#define ZNWBMP_MODULE_PATH "znwbmp.dll"
#endif
static HMODULE module;
static ZnGetRtnsFn FindGetRtns(const char* path) {
  FARPROC getRtns;
  wchar_t* wide = Wide(path);
  module = wide != NULL ? LoadLibraryW(wide) : NULL;
  free(wide);
  if (module == NULL) {
    /* The system's own words for why, not its number. */
    DWORD error = GetLastError();
    wchar_t* text = NULL;
    char* said = NULL;
    size_t length;
    if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       NULL, error, 0, (wchar_t*)&text, 0, NULL) > 0)
      said = Utf8(text);
    LocalFree(text);
    length = said != NULL ? strlen(said) : 0;
    while (length > 0 && strchr("\r\n. ", said[length - 1]) != NULL) said[--length] = '\0';
    if (length > 0)
      fprintf(stderr, "%s: cannot load the module %s: %s\n", kProgram, path, said);
    else
      fprintf(stderr, "%s: cannot load the module %s: Windows error %lu\n", kProgram, path, error);
    free(said);
    return NULL;
  }
  getRtns = GetProcAddress(module, "ZnGetRtns");
  if (getRtns == NULL) {
    fprintf(stderr, "%s: %s exports no ZnGetRtns\n", kProgram, path);
    FreeLibrary(module);
    return NULL;
  }
  return (ZnGetRtnsFn)(void (*)(void))getRtns;
}
static void ReleaseModule(void) {
  FreeLibrary(module);
}

#else
#include <dlfcn.h>
#ifndef ZNWBMP_MODULE_PATH
#define ZNWBMP_MODULE_PATH "./znwbmp.so"
#endif
static void* module;
static ZnGetRtnsFn FindGetRtns(const char* path) {
  ZnGetRtnsFn getRtns;
  void* symbol;
  module = dlopen(path, RTLD_NOW);
  if (module == NULL) {
    fprintf(stderr, "%s: cannot load the module: %s\n", kProgram, dlerror());
    return NULL;
  }
  symbol = dlsym(module, "ZnGetRtns");
  if (symbol == NULL) {
    fprintf(stderr, "%s: %s exports no ZnGetRtns\n", kProgram, path);
    dlclose(module);
    return NULL;
  }
  /* Copied, not cast: ISO C has no conversion from an object pointer to a function pointer. */
  memcpy(&getRtns, &symbol, sizeof getRtns);
  return getRtns;
}
static void ReleaseModule(void) {
  dlclose(module);
}
#endif

/* ---- One decoding: the stream the module reads and the context its output routines get ---- */

typedef struct {
  HostStream base; /* first: the module hands this address back to the stream routines */
  FILE* in;        /* the WBMP file; NULL for the image held in `bytes` */
  const uint8_t* bytes;
  uint32_t size, position;
  FILE* out; /* the PBM file, once made */
  int trace; /* print what arrives instead */
  uint32_t width, height, rows;
  uint32_t cutInRow; /* the first row the file does not hold whole; 0 while it holds */
  int writeFailed, documentEnded;
  uint8_t pbmRow[(65535 + 7) / 8]; /* here, not static: each document has its own */
} Job;

static int32_t ZN_CALL StreamRead(HostStream* stream, void* to, uint32_t count, uint32_t* got) {
  Job* job = (Job*)stream;
  if (job->in != NULL) {
    *got = (uint32_t)fread(to, 1, count, job->in);
  } else {
    uint32_t left = job->size - job->position;
    *got = count < left ? count : left;
    memcpy(to, job->bytes + job->position, *got);
    job->position += *got;
  }
  /* The module completes a row the file cuts short with white and delivers it all the same:
   * noticing that the file ended is the host's part. */
  if (*got < count && job->cutInRow == 0) job->cutInRow = job->rows + 1;
  return job->in != NULL && ferror(job->in) ? -1 : 0;
}
static int32_t ZN_CALL StreamSeek(HostStream* stream, uint32_t origin, uint32_t position) {
  Job* job = (Job*)stream;
  (void)origin; /* always 0: from the start */
  if (job->in != NULL) return fseek(job->in, (long)position, SEEK_SET) == 0 ? 0 : -1;
  if (position > job->size) return -1;
  job->position = position;
  return 0;
}
static int32_t ZN_CALL StreamTell(HostStream* stream, uint32_t* position) {
  Job* job = (Job*)stream;
  long at;
  if (job->in == NULL) {
    *position = job->position;
    return 0;
  }
  at = ftell(job->in);
  *position = (uint32_t)at;
  return at < 0 ? -1 : 0;
}

static uint32_t ZN_CALL OnImageHeader(const ZnImageHeader* header, ZnUserValue user1,
                                      ZnUserValue user2) {
  Job* job = (Job*)user1;
  (void)user2;
  job->width = header->width;
  job->height = header->height;
  if (job->trace) printf("image %u x %u\n", header->width, header->height);
  return 0;
}

static uint32_t ZN_CALL OnRow(const uint8_t* row, ZnUserValue user1, ZnUserValue user2) {
  Job* job = (Job*)user1;
  uint32_t rowBytes = (job->width + 7) / 8, i;
  (void)user2;
  ++job->rows;
  if (job->trace) {
    printf("row %u:", job->rows);
    for (i = 0; i < rowBytes; ++i) printf(" %02x", row[i]);
    printf("\n");
    return 0;
  }
  /* WBMP has 0 for black, PBM 1. The bits past the width are the file's own, passed through;
   * PBM has them 0. */
  for (i = 0; i < rowBytes; ++i) job->pbmRow[i] = (uint8_t)~row[i];
  if (job->width % 8 != 0) job->pbmRow[rowBytes - 1] &= (uint8_t)(0xFF00u >> (job->width % 8));
  if (fwrite(job->pbmRow, 1, rowBytes, job->out) != rowBytes) job->writeFailed = 1;
  return 0;
}

static uint32_t ZN_CALL OnUnitEnd(uint32_t kind, uint32_t zero, ZnUserValue user1,
                                  ZnUserValue user2) {
  Job* job = (Job*)user1;
  (void)zero, (void)user2;
  if (kind == ZN_END_OF_DOCUMENT) {
    job->documentEnded = 1;
    if (job->trace) printf("end of document\n");
  } else if (job->trace) {
    printf("end of row\n");
  }
  /* 1 makes ZnStreamRead return after this row: no point reading on once writing failed. */
  return job->writeFailed ? 1 : 0;
}

static void ReportStatus(const char* name, ZnStatus status) {
  const char* statusName = ZnStatusName(status);
  fprintf(stderr, "%s: %s: %s (%s)\n", kProgram, name,
          status == ZN_STATUS_NO_MEMORY ? "the module could not allocate its row buffer"
                                        : "not a WBMP image this module accepts",
          statusName != NULL ? statusName : "an unknown status");
}

/* Decodes the file `inName` to the PBM file `outName`, or, when both are null, the image held
 * here to lines on standard output. Answers the exit status. */
static int Decode(const ZnRoutineTable* rtns, const char* inName, const char* outName, int breach) {
  static const uint8_t image[] = {0x00, 0x00, 0x01, 0x01, 0x7F}; /* 1 x 1, one black pixel */
  Job job;
  ZnFileInfo info;
  ZnProcRecord* record;
  ZnStatus status;
  uint32_t word = 0;
  int result = 1;

  memset(&job, 0, sizeof job);
  job.base.read = StreamRead;
  job.base.seek = StreamSeek;
  job.base.tell = StreamTell;
  job.bytes = image;
  job.size = sizeof image;
  job.trace = outName == NULL;
  if (inName != NULL && (job.in = OpenNamed(inName, OPEN_MODE("rb"))) == NULL) {
    fprintf(stderr, "%s: %s: %s\n", kProgram, inName, strerror(errno));
    return 1;
  }
  if (inName == NULL) inName = "the example's own image";

  record = rtns->allocProc();
  if (record == NULL) {
    fprintf(stderr, "%s: the module could not allocate a record\n", kProgram);
    if (job.in != NULL) fclose(job.in);
    return 1;
  }
  rtns->localUp(0, &word, record);
  rtns->setUser((ZnUserValue)&job, 0, record);
  rtns->setSoRtn(ZN_OUT_IMAGE_HEADER, (ZnRoutine)OnImageHeader, record);
  rtns->setSoRtn(ZN_OUT_ROW, (ZnRoutine)OnRow, record);
  rtns->setSoRtn(ZN_OUT_UNIT_END, (ZnRoutine)OnUnitEnd, record);

  status = rtns->streamOpen(&job.base, 0, 0, &info, record);
  if (status == ZN_STATUS_OK && job.trace) printf("format: %s\n", info.formatName);
  if (status == ZN_STATUS_OK) status = rtns->streamSection(&job.base, record);
  /* The output file is made only once the module has accepted the image. */
  if (status == ZN_STATUS_OK && outName != NULL) {
    job.out = OpenNamed(outName, OPEN_MODE("wb"));
    if (job.out == NULL || fprintf(job.out, "P4\n%u %u\n", job.width, job.height) < 0)
      job.writeFailed = 1;
  }
  while (status == ZN_STATUS_OK && !job.documentEnded && !job.writeFailed)
    status = rtns->streamRead(&job.base, record);
  rtns->streamClose(&job.base, record);

  if (breach) {
    ZnStatus answer = rtns->streamRead(&job.base, record);
    const char* answerName = ZnStatusName(answer);
    fprintf(stderr, "%s: --breach: ZnStreamRead after ZnStreamClose answered %s\n", kProgram,
            answerName != NULL ? answerName : "an unknown status");
  }
  rtns->localDown(0, &word);
  rtns->freeProc(record);

  if (job.out != NULL && fclose(job.out) != 0) job.writeFailed = 1;
  if (job.in != NULL) fclose(job.in);
  if (status != ZN_STATUS_OK) {
    ReportStatus(inName, status);
  } else if (job.writeFailed) {
    fprintf(stderr, "%s: %s: cannot write: %s\n", kProgram, outName, strerror(errno));
  } else if (job.cutInRow != 0) {
    /* The PBM holds what the module delivered: the rows the file lacks are white. */
    fprintf(stderr, "%s: %s: truncated: the file ends in row %u of %u\n", kProgram, inName,
            job.cutInRow, job.height);
  } else {
    result = 0;
  }
  return result;
}

int main(int argc, char** argv) {
  const char* modulePath = NULL;
  int breach = 0, arg = 1, files, result;
  ZnRoutineTable rtns;
  ZnGetRtnsFn getRtns;

#if defined(_WIN32)
  /* The narrow arguments hold only what the code page can; the wide ones hold every name. */
  {
    int count = 0, i;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != NULL && count == argc) {
      for (i = 0; i < count; ++i) {
        char* utf8 = Utf8(wide[i]);
        if (utf8 != NULL) argv[i] = utf8; /* kept for the life of the program */
      }
    }
    LocalFree(wide);
  }
#endif
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("%s %d.%d.%d\n", kProgram, ZNWBMP_VERSION_MAJOR, ZNWBMP_VERSION_MINOR,
           ZNWBMP_VERSION_PATCH);
    return 0;
  }
  if (arg < argc && strcmp(argv[arg], "--breach") == 0) {
    breach = 1;
    ++arg;
  }
  files = (argc - arg) / 2 * 2; /* IN and OUT come last, in a pair */
#if defined(ZN_EXAMPLE_LINKED)
  if (argc - arg != files || (arg < argc && strncmp(argv[arg], "--", 2) == 0)) {
    fprintf(stderr, "usage: %s [--breach] [IN.wbmp OUT.pbm]\n", kProgram);
    return 2;
  }
#else
  if (argc - arg > 3 || (arg < argc && strncmp(argv[arg], "--", 2) == 0)) {
    fprintf(stderr, "usage: %s [--breach] [MODULE] [IN.wbmp OUT.pbm]\n", kProgram);
    return 2;
  }
  modulePath = argc - arg != files ? argv[arg++] : ZNWBMP_MODULE_PATH;
#endif

  getRtns = FindGetRtns(modulePath);
  if (getRtns == NULL) return 1;
  getRtns(&rtns, ZN_TABLE_VERSION_FULL);
  result = files != 0 ? Decode(&rtns, argv[arg], argv[arg + 1], breach)
                      : Decode(&rtns, NULL, NULL, breach);
  ReleaseModule();
  return result;
}
