/*
 * Gives the module and the host one view of two kinds of input: a FileStream, or a ForwardStream
 * fed by a descriptor or by the caller's function. Whether file_ is set decides which one answers.
 * One of the Adopt methods has to run before the stream is used, because calls such as Stream and
 * Position go to forward_ unchecked when file_ is null.
 */
#include "input.h"

#include <algorithm>
#include <cstring>

#include "messages.h"
#include "wbmp/header.h"

namespace hostlib {

Input::Input() = default;
Input::~Input() = default;

bool Input::AdoptFile(int fd, std::string* error) {
  // file_ stays set even when opening fails, so the input still counts as a file and the
  // FileStream keeps charge of the descriptor.
  file_ = std::make_unique<FileStream>();
  return file_->OpenDescriptor(fd, error);
}

void Input::AdoptDescriptor(int fd, bool owned, DescriptorSource::Hooks hooks) {
  // The lambda below holds a plain pointer to this object. descriptor_ is declared before
  // forward_, so it is destroyed after the stream that pulls from it.
  descriptor_ = std::make_unique<DescriptorSource>(fd, owned, std::move(hooks));
  forward_ = std::make_unique<ForwardStream>(
      [source = descriptor_.get()](void* destination, uint32_t count) {
        return source->Pull(destination, count);
      });
}

void Input::AdoptSource(ForwardStream::Source source, std::function<int()> readError,
                        std::function<std::string(int)> errorText) {
  forward_ = std::make_unique<ForwardStream>(std::move(source));
  sourceError_ = std::move(readError);
  errorText_ = std::move(errorText);
}

HostStream* Input::Stream() {
  return file_ ? file_->Stream() : forward_->Stream();
}

void Input::TraceTo(TraceWriter* trace) {
  if (file_)
    file_->TraceTo(trace);
  else
    forward_->TraceTo(trace);
}

uint64_t Input::Position() const {
  return file_ ? file_->Position() : forward_->Position();
}

void Input::ClearShortReads() {
  if (file_)
    file_->ClearShortReads();
  else
    forward_->ClearShortReads();
}

int Input::ReadError() const {
  if (file_) return file_->ReadError();
  // A descriptor input has forward_ set as well, so this test must come before the general one to
  // reach the descriptor's own error code.
  if (descriptor_) return descriptor_->ReadError();
  if (!forward_->SourceFailed()) return 0;
  return sourceError_ ? sourceError_() : 0;
}

std::string Input::ReadErrorMessage() const {
  const int error = ReadError();
  return errorText_ ? ReadFailedMessage(errorText_(error)) : ReadFailedMessage(error);
}

std::vector<uint8_t> Input::HeaderBytes() {
  if (!file_) {
    const std::span<const uint8_t> kept = forward_->PeekHeader();
    return {kept.begin(), kept.end()};
  }
  std::vector<uint8_t> bytes(wbmp::kMaxHeaderBytes);
  const uint64_t position = file_->Position();
  bytes.resize(file_->Fetch(0, bytes.data(), static_cast<uint32_t>(bytes.size())));
  // An empty fetch at the old position undoes the move that reading from 0 made.
  file_->Fetch(position, nullptr, 0);
  return bytes;
}

uint64_t Input::RemainingBytes(uint64_t most) {
  // A file is measured without reading, so `most` does not limit the answer. The forward branch
  // below consumes the bytes it counts.
  if (file_) return file_->Size() > file_->Position() ? file_->Size() - file_->Position() : 0;
  uint64_t total = 0;
  std::vector<uint8_t> scratch(DescriptorSource::kBufferBytes);
  while (total < most) {
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(scratch.size(), most - total));
    const uint32_t got = forward_->Take(scratch.data(), want);
    total += got;
    // Take comes up short only when the source has ended or failed, so asking again would bring
    // nothing.
    if (got < want) break;
  }
  return total;
}

std::optional<uint64_t> Input::FileSize() const {
  if (file_) return file_->Size();
  return std::nullopt;
}

}  // namespace hostlib
