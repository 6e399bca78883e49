// A forward-only source over a descriptor (a pipe, a FIFO, a socket, a device), for a
// ForwardStream: read through one fixed buffer, so that the module's reads of a row at a time
// cost no system call each. A read interrupted by a signal is made again; one that answers
// EAGAIN (a descriptor without blocking) waits in poll for bytes. The first failure ends the
// input and is kept (ReadError).
//
// Hosts differ in what may end a wait: the hooks say it. `interrupted` runs after every EINTR
// and answers whether to go on (a Python host runs the signal handlers there, so that Ctrl-C
// ends the read); `watched`, another descriptor, is polled with the source and its hang-up ends
// the input with ECONNRESET (a loader whose client has gone stops waiting for its file).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace hostlib {

struct DescriptorHooks {
  // Runs without the GIL or any lock of the host's: false ends the input with EINTR.
  std::function<bool()> interrupted;
  int watched = -1;
};

class DescriptorSource {
 public:
  static constexpr uint32_t kBufferBytes = 64 * 1024;
  using Hooks = DescriptorHooks;

  // With `owned`, `fd` is closed with the source.
  DescriptorSource(int fd, bool owned, Hooks hooks = {});
  ~DescriptorSource();
  DescriptorSource(const DescriptorSource&) = delete;
  DescriptorSource& operator=(const DescriptorSource&) = delete;

  // ForwardStream::Source: up to `count` bytes, 0 at the end, -1 once a read has failed.
  int64_t Pull(void* destination, uint32_t count);
  int Descriptor() const { return fd_; }
  // errno of the failure that ended the input, 0 if none did.
  int ReadError() const { return error_; }

 private:
  // Fills the buffer: false with error_ set when the input failed.
  bool Fill();
  bool GoOn();

  int fd_;
  bool owned_;
  Hooks hooks_;
  int error_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t start_ = 0;
  uint32_t fill_ = 0;
};

}  // namespace hostlib
