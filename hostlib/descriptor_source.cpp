/*
 * Hands out a descriptor's bytes from one buffer. Pull copies from it and calls Fill only once it
 * is used up; a read of 0 bytes leaves it empty, which Pull passes on as the end. A failure sets
 * error_, which Pull tests first, so the descriptor is not read again after one.
 */
#include "descriptor_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#else
#include <io.h>
#endif

namespace hostlib {

DescriptorSource::DescriptorSource(int fd, bool owned, Hooks hooks)
    : fd_(fd), owned_(owned), hooks_(std::move(hooks)), buffer_(new uint8_t[kBufferBytes]) {}

DescriptorSource::~DescriptorSource() {
#ifndef _WIN32
  if (owned_) close(fd_);
#else
  if (owned_) _close(fd_);
#endif
}

bool DescriptorSource::GoOn() {
  // With no hook set, the answer is to go on.
  if (!hooks_.interrupted || hooks_.interrupted()) return true;
  error_ = EINTR;
  return false;
}

bool DescriptorSource::Fill() {
#ifndef _WIN32
  for (;;) {
    const ssize_t got = read(fd_, buffer_.get(), kBufferBytes);
    if (got >= 0) {
      start_ = 0;
      fill_ = static_cast<uint32_t>(got);
      return true;
    }
    if (errno == EINTR) {
      if (!GoOn()) return false;
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    // The watched descriptor with no events asked: poll reports its hang-up and error alone.
    pollfd waiting[2] = {{.fd = fd_, .events = POLLIN, .revents = 0},
                         {.fd = hooks_.watched, .events = 0, .revents = 0}};
    const int ready = poll(waiting, hooks_.watched >= 0 ? 2 : 1, -1);
    // Tested before the source's own events, so a hang-up of the watched descriptor wins even when
    // bytes are ready.
    if (ready > 0 && hooks_.watched >= 0 && (waiting[1].revents & (POLLHUP | POLLERR)) != 0) {
      error_ = ECONNRESET;
      return false;
    }
    // Whatever woke the source, its own hang-up included, the next read tells bytes, end and
    // failure apart.
    if (ready >= 0) continue;
    if (errno != EINTR) break;
    if (!GoOn()) return false;
  }
#else
  for (;;) {
    const int got = _read(fd_, buffer_.get(), kBufferBytes);
    if (got >= 0) {
      start_ = 0;
      fill_ = static_cast<uint32_t>(got);
      return true;
    }
    if (errno != EINTR) break;
    if (!GoOn()) return false;
  }
#endif
  error_ = errno;
  return false;
}

int64_t DescriptorSource::Pull(void* destination, uint32_t count) {
  if (error_ != 0) return -1;
  if (start_ == fill_ && !Fill()) return -1;
  // No refill to complete a request: with 10 bytes left and 100 asked, the answer is 10.
  const uint32_t take = std::min(count, fill_ - start_);
  if (take != 0) std::memcpy(destination, buffer_.get() + start_, take);
  start_ += take;
  return take;
}

}  // namespace hostlib
