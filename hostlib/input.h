// A document's input as the module sees it, whatever the host was handed: a regular file through
// a FileStream, which answers every seek; anything else (a pipe, a FIFO, a socket, a device, a
// Python file object, bytes arriving from a caller) through a ForwardStream, which answers the
// seeks inside the header and reads forward after it. Either way it tells the rows' reader
// (RowReader) whether a read came up short and why one failed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "descriptor_source.h"
#include "file_stream.h"
#include "forward_stream.h"
#include "trace_writer.h"
#include "znwbmp/zn_filter.h"

namespace hostlib {

class Input {
 public:
  Input();
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Takes over `fd`, open at the start of a regular file, and closes it in the end, even when
  // this fails; `error` says why it did.
  bool AdoptFile(int fd, std::string* error);
  // Reads `fd` forward through a DescriptorSource; with `owned` it is closed in the end.
  void AdoptDescriptor(int fd, bool owned, DescriptorSource::Hooks hooks = {});
  // Reads forward from the host's own source. `readError` answers the code of its failure, 0
  // if none (asked once the source has failed); `errorText` what that code means, for the
  // message (strerror's text when none is given).
  void AdoptSource(ForwardStream::Source source, std::function<int()> readError = {},
                   std::function<std::string(int)> errorText = {});

  bool Seekable() const { return file_ != nullptr; }
  HostStream* Stream();
  void TraceTo(TraceWriter* trace);
  uint64_t Position() const;
  // Reads that delivered fewer bytes than asked since the last ClearShortReads (asked after
  // every row: inline).
  uint32_t ShortReads() const { return file_ ? file_->ShortReads() : forward_->ShortReads(); }
  void ClearShortReads();
  // The code of the first read that failed, 0 if none did.
  int ReadError() const;
  // "cannot read: " and what ReadError() means.
  std::string ReadErrorMessage() const;
  // The first bytes of the input, up to the longest header, the read position left as it was.
  std::vector<uint8_t> HeaderBytes();
  // Bytes from the current position to the end, counted up to `most`: a forward-only input is
  // read no further, so that an endless one ends.
  uint64_t RemainingBytes(uint64_t most);
  // A regular file's size.
  std::optional<uint64_t> FileSize() const;
  // The descriptor a DescriptorSource reads, -1 for other inputs.
  int Descriptor() const { return descriptor_ ? descriptor_->Descriptor() : -1; }
  FileStream* File() { return file_.get(); }
  ForwardStream* Forward() { return forward_.get(); }

 private:
  std::unique_ptr<FileStream> file_;
  std::unique_ptr<DescriptorSource> descriptor_;
  std::unique_ptr<ForwardStream> forward_;
  std::function<int()> sourceError_;
  std::function<std::string(int)> errorText_;
};

}  // namespace hostlib
