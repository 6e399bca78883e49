/*
 * Serves the module's read, seek and tell calls from a source that can only be pulled forward. Two
 * counters carry the state: pulled_ is how far the source has been consumed and position_ is where
 * the next read starts, never beyond pulled_. The first bytes pulled are copied into kept_, so a
 * seek back only moves position_ and the next Take replays from memory before it pulls again.
 * PeekHeader fills the same buffer ahead of the reader. Once ended_ is set the source is not
 * called again.
 */
#include "forward_stream.h"

#include <algorithm>
#include <cstring>

namespace hostlib {

ForwardStream::ForwardStream(Source source) : stream_{}, source_(std::move(source)) {
  stream_.read = &ReadThunk;
  stream_.seek = &SeekThunk;
  stream_.tell = &TellThunk;
}

ForwardStream& ForwardStream::Self(HostStream* stream) {
  return *reinterpret_cast<ForwardStream*>(stream);
}

uint32_t ForwardStream::Take(void* destination, uint32_t count) {
  auto* out = static_cast<uint8_t*>(destination);
  uint32_t delivered = 0;
  while (delivered < count) {
    if (position_ < pulled_) {
      // Behind the source: only a seek back into the kept bytes gets here.
      const auto n =
          static_cast<uint32_t>(std::min<uint64_t>(count - delivered, pulled_ - position_));
      // The gap between position_ and pulled_ lies wholly inside kept_, since a seek back is
      // accepted only while nothing pulled has gone unkept. With position_ 0 and pulled_ 10, a
      // request for 16 copies 10 bytes here and pulls the other 6.
      std::memcpy(out + delivered, kept_.data() + position_, n);
      delivered += n;
      position_ += n;
      continue;
    }
    if (ended_) break;
    const int64_t got = source_(out + delivered, count - delivered);
    if (got <= 0) {
      sourceFailed_ = sourceFailed_ || got < 0;
      ended_ = true;
      break;
    }
    const auto arrived = static_cast<uint32_t>(std::min<int64_t>(got, count - delivered));
    // Only the part that fits is kept: with 4 places free and 10 bytes arrived, the first 4 are
    // stored. From then on pulled_ outruns keptSize_, which is what makes SeekThunk refuse to go
    // back.
    if (pulled_ < kept_.size()) {
      const auto keep = static_cast<uint32_t>(std::min<uint64_t>(arrived, kept_.size() - pulled_));
      std::memcpy(kept_.data() + pulled_, out + delivered, keep);
      keptSize_ += keep;
    }
    pulled_ += arrived;
    position_ += arrived;
    delivered += arrived;
  }
  return delivered;
}

std::span<const uint8_t> ForwardStream::PeekHeader() {
  // While the kept bytes are not full, every byte pulled so far is among them.
  while (keptSize_ < kept_.size() && !ended_) {
    const auto wanted = static_cast<uint32_t>(kept_.size() - keptSize_);
    const int64_t got = source_(kept_.data() + keptSize_, wanted);
    if (got <= 0) {
      sourceFailed_ = sourceFailed_ || got < 0;
      ended_ = true;
      break;
    }
    const auto arrived = static_cast<uint32_t>(std::min<int64_t>(got, wanted));
    keptSize_ += arrived;
    pulled_ += arrived;
  }
  return Kept();
}

int32_t ZN_CALL ForwardStream::ReadThunk(HostStream* stream, void* destination, uint32_t count,
                                         uint32_t* countRead) {
  ForwardStream& self = Self(stream);
  const uint32_t delivered = self.Take(destination, count);
  if (delivered < count) ++self.shortReads_;
  *countRead = delivered;
  // A failure is reported only by a read it cut short. A read filled from the kept bytes still
  // answers 0 after the source has failed.
  const int32_t answer = self.sourceFailed_ && delivered < count ? -1 : 0;
  self.Trace({.kind = CallKind::Read, .args = {count, delivered, 0}, .answer = answer});
  return answer;
}

int32_t ZN_CALL ForwardStream::SeekThunk(HostStream* stream, uint32_t origin, uint32_t position) {
  ForwardStream& self = Self(stream);
  // Anywhere among the bytes pulled while every one of them is still kept; not past them, since
  // the bytes skipped would be lost; staying put always works.
  const bool answerable =
      origin == 0 &&
      (position == self.position_ || (self.pulled_ == self.keptSize_ && position <= self.pulled_));
  // A refused seek leaves the position alone, so reading can go on from where it was.
  if (answerable) self.position_ = position;
  const int32_t answer = answerable ? 0 : -1;
  self.Trace({.kind = CallKind::Seek, .args = {origin, position, 0}, .answer = answer});
  return answer;
}

int32_t ZN_CALL ForwardStream::TellThunk(HostStream* stream, uint32_t* position) {
  ForwardStream& self = Self(stream);
  return AnswerTell(self.position_, position, self.trace_);
}

void ForwardStream::Trace(Call call) {
  if (trace_ != nullptr) trace_->Host(call);
}

}  // namespace hostlib
