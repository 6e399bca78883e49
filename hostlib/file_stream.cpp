/*
 * Answers the module's read, seek and tell calls from a regular file. position_ is where the next
 * read begins, filePosition_ where stdio stands, and bufferStart_ with bufferFill_ the range held
 * in memory. They move separately, so a seek from the module only sets a number, and the file
 * itself is moved when a read misses the buffer. Until Adopt has set size_, reads deliver nothing.
 */
#include "file_stream.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#else
#include <io.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace hostlib {

namespace {

int SeekFile(std::FILE* file, uint64_t position) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<long long>(position), SEEK_SET);
#else
  return fseeko(file, static_cast<off_t>(position), SEEK_SET);
#endif
}

}  // namespace

FileStream::FileStream()
    : stream_{nullptr, &ReadThunk, nullptr, &SeekThunk, &TellThunk},
      buffer_(new uint8_t[kBufferBytes]) {
  // Self casts the module's stream pointer straight to a FileStream, which holds only while
  // stream_ is at offset 0.
  static_assert(offsetof(FileStream, stream_) == 0);
}

FileStream::~FileStream() {
  if (file_ != nullptr) std::fclose(file_);
}

bool FileStream::Open(const std::string& path, std::string* error) {
  // The kind of file before opening it, since opening a FIFO would wait for a writer.
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    *error = "is a directory";
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = "not a regular file";
    return false;
  }
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  return Adopt(error);
}

bool FileStream::OpenDescriptor(int fd, std::string* error) {
  file_ = fdopen(fd, "rb");
  if (file_ == nullptr) {
    *error = std::strerror(errno);
    // A failed fdopen leaves the descriptor open, so it is closed here; after a success the
    // destructor's fclose does it. The error text is taken first because close may change errno.
    close(fd);
    return false;
  }
  return Adopt(error);
}

bool FileStream::Adopt(std::string* error) {
  // The stream has its own buffer; a second one inside stdio would only copy twice.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  filePosition_ = 0;
  // The kind and size of the file opened, which the name may no longer point at.
  struct stat status {};
  const char* problem = nullptr;
  if (fstat(fileno(file_), &status) != 0)
    problem = std::strerror(errno);
  else if (S_ISDIR(status.st_mode))
    problem = "is a directory";
  else if (!S_ISREG(status.st_mode))
    problem = "not a regular file";
  // file_ stays set on failure, and the destructor closes it.
  if (problem != nullptr) {
    *error = problem;
    return false;
  }
  size_ = static_cast<uint64_t>(status.st_size);
  return true;
}

FileStream& FileStream::Self(HostStream* stream) {
  return *reinterpret_cast<FileStream*>(stream);
}

// Moves the same position the module reads from and leaves it behind the bytes fetched, so a
// caller in the middle of a pass has to set it back.
uint32_t FileStream::Fetch(uint64_t position, void* destination, uint32_t count) {
  position_ = position;
  bool failed = false;
  return Read(destination, count, &failed);
}

uint32_t FileStream::ReadAt(uint64_t position, void* destination, uint32_t count) {
  // Reads that follow one another need no seek.
  if (filePosition_ != position) {
    if (SeekFile(file_, position) != 0) {
      // Marks the position as unknown, so that the next read seeks again.
      filePosition_ = UINT64_MAX;
      return 0;
    }
    filePosition_ = position;
  }
  const std::size_t got = std::fread(destination, 1, count, file_);
  filePosition_ += got;
  if (got < count) {
    // Only the first error is kept, and EIO stands in when errno holds nothing, since 0 means no
    // error.
    if (std::ferror(file_) != 0 && readError_ == 0) readError_ = errno != 0 ? errno : EIO;
    // Clears the error and end marks, so that a later short read is not judged by this one.
    std::clearerr(file_);
  }
  return static_cast<uint32_t>(got);
}

// Serves from the buffer, refilling it at the read position; reads of a whole buffer or more go
// straight to the destination.
uint32_t FileStream::Read(void* destination, uint32_t count, bool* failed) {
  auto* out = static_cast<uint8_t*>(destination);
  uint32_t done = 0;
  const int errorsBefore = readError_;
  while (done < count) {
    if (position_ >= bufferStart_ && position_ < bufferStart_ + bufferFill_) {
      const auto offset = static_cast<uint32_t>(position_ - bufferStart_);
      const uint32_t take = std::min(count - done, bufferFill_ - offset);
      std::memcpy(out + done, buffer_.get() + offset, take);
      done += take;
      position_ += take;
      continue;
    }
    if (position_ >= size_) break;
    uint32_t got = 0;
    // Judged by what is still missing. With 10,000 bytes buffered, a request for 100,000 copies
    // those and reads the other 90,000 directly, while one for 70,000 has 60,000 left and refills
    // the buffer.
    if (count - done >= kBufferBytes) {
      got = ReadAt(position_, out + done, count - done);
      done += got;
      position_ += got;
    } else {
      // position_ stays where it is: the next turn of the loop copies from the new buffer and
      // moves it.
      bufferStart_ = position_;
      bufferFill_ = got = ReadAt(position_, buffer_.get(), kBufferBytes);
    }
    if (got == 0) break;
  }
  *failed = readError_ != errorsBefore;
  return done;
}

int32_t ZN_CALL FileStream::ReadThunk(HostStream* stream, void* destination, uint32_t count,
                                      uint32_t* countRead) {
  FileStream& self = Self(stream);
  // The common case, a row inside the buffer, without the loop.
  const uint64_t offset = self.position_ - self.bufferStart_;
  // The offset wraps when the position lies before the buffer, so that is tested first. The sum
  // has 64 bits, so a large count does not wrap to a small one. A traced stream takes the longer
  // way, where the call is written.
  if (self.position_ >= self.bufferStart_ && offset + count <= self.bufferFill_ &&
      self.trace_ == nullptr) {
    std::memcpy(destination, self.buffer_.get() + offset, count);
    self.position_ += count;
    *countRead = count;
    return 0;
  }
  bool failed = false;
  const uint32_t delivered = self.Read(destination, count, &failed);
  *countRead = delivered;
  // A read that failed counts as short too.
  if (delivered < count) ++self.shortReads_;
  const int32_t answer = failed ? -1 : 0;
  self.Trace({.kind = CallKind::Read, .args = {count, delivered, 0}, .answer = answer});
  return answer;
}

int32_t ZN_CALL FileStream::SeekThunk(HostStream* stream, uint32_t origin, uint32_t position) {
  FileStream& self = Self(stream);
  // Only origin 0, the start of the file, is accepted; another leaves the position alone. The
  // position is not held against the size, so a seek past the end succeeds and the read after it
  // comes up short.
  const int32_t answer = origin == 0 ? 0 : -1;
  if (answer == 0) self.position_ = position;
  self.Trace({.kind = CallKind::Seek, .args = {origin, position, 0}, .answer = answer});
  return answer;
}

int32_t ZN_CALL FileStream::TellThunk(HostStream* stream, uint32_t* position) {
  FileStream& self = Self(stream);
  return AnswerTell(self.position_, position, self.trace_);
}

void FileStream::Trace(Call call) {
  if (trace_ != nullptr) trace_->Host(call);
}

}  // namespace hostlib
