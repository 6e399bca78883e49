// A HostStream over a file, read through one fixed buffer: memory stays the same whatever the
// file's size. Notes every read that delivers fewer bytes than asked, so that a host can tell a
// cut file from a whole one although the module never looks at read counts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "trace_writer.h"
#include "znwbmp/zn_filter.h"

namespace hostlib {

class FileStream {
 public:
  static constexpr uint32_t kBufferBytes = 64 * 1024;

  FileStream();
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Opens a regular file for reading; on failure `error` says why ("No such file or
  // directory", "is a directory", ...).
  bool Open(const std::string& path, std::string* error);
  // Takes over `fd`, a descriptor open for reading at the start of a regular file, and closes it
  // in the end, even when this fails.
  bool OpenDescriptor(int fd, std::string* error);

  // What the module is handed; it points back at this object.
  HostStream* Stream() { return &stream_; }
  void TraceTo(TraceWriter* trace) { trace_ = trace; }

  uint64_t Size() const { return size_; }
  uint64_t Position() const { return position_; }
  // Reads that delivered fewer bytes than asked, and the first read error (errno), if any.
  uint32_t ShortReads() const { return shortReads_; }
  int ReadError() const { return readError_; }
  void ClearShortReads() { shortReads_ = 0; }

  // Reads for the host's own use, through the same buffer but not traced or counted.
  uint32_t Fetch(uint64_t position, void* destination, uint32_t count);

 private:
  bool Adopt(std::string* error);  // the rest of opening, once file_ is set
  uint32_t ReadAt(uint64_t position, void* destination, uint32_t count);
  static int32_t ZN_CALL ReadThunk(HostStream*, void*, uint32_t, uint32_t*);
  static int32_t ZN_CALL SeekThunk(HostStream*, uint32_t, uint32_t);
  static int32_t ZN_CALL TellThunk(HostStream*, uint32_t*);
  static FileStream& Self(HostStream* stream);

  uint32_t Read(void* destination, uint32_t count, bool* failed);
  void Trace(Call call);

  HostStream stream_;  // first: the module's pointer is this object's address
  std::FILE* file_ = nullptr;
  uint64_t filePosition_ = UINT64_MAX;  // where the next fread starts; unknown at first
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
  uint32_t bufferFill_ = 0;   // valid bytes in buffer_
  uint32_t shortReads_ = 0;
  int readError_ = 0;
  TraceWriter* trace_ = nullptr;
};

}  // namespace hostlib
