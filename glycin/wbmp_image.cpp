#include "wbmp_image.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "hostlib/messages.h"
#include "hostlib/opening.h"
#include "wbmp/header.h"

namespace glycin_loader {

namespace {

// Each byte of a row as its eight pixels, leftmost first: bit 1 white, bit 0 black.
using ExpandedByte = std::array<uint8_t, 8>;
constexpr std::array<ExpandedByte, 256> kExpanded = [] {
  std::array<ExpandedByte, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte)
    for (uint32_t bit = 0; bit < 8; ++bit)
      table[byte][bit] = (byte & (0x80u >> bit)) != 0 ? 0xFF : 0x00;
  return table;
}();

bool Fail(Failure* failure, Failure::Kind kind, std::string text) {
  failure->kind = kind;
  failure->text = std::move(text);
  return false;
}

// Opens the document and sets up its section, with what the user is told when either fails.
bool OpenDocument(refhost::Decoder& decoder, refhost::ForwardStream& stream, const int& sourceError,
                  Failure* failure) {
  using Kind = Failure::Kind;
  const refhost::Opening opening = refhost::OpenDocument(
      decoder,
      [&stream] {
        const std::span<const uint8_t> kept = stream.PeekHeader();
        return std::vector<uint8_t>(kept.begin(), kept.end());
      },
      [&] { return stream.SourceFailed() ? sourceError : 0; });
  switch (opening.outcome) {
    case refhost::Outcome::Accepted: return true;
    case refhost::Outcome::Refused:
      return Fail(failure, opening.OtherType() ? Kind::UnsupportedFormat : Kind::Loading,
                  opening.message);
    case refhost::Outcome::Cut:
    case refhost::Outcome::ReadFailed: return Fail(failure, Kind::Loading, opening.message);
    case refhost::Outcome::OutOfMemory: return Fail(failure, Kind::OutOfMemory, opening.message);
    case refhost::Outcome::Unusable:
    case refhost::Outcome::ContractBroken: break;
  }
  return Fail(failure, Kind::Internal, opening.message);
}

}  // namespace

WbmpImage::WbmpImage(const refhost::Module& module, int connection)
    : module_(module),
      connection_(connection),
      stream_([this](void* destination, uint32_t count) { return Pull(destination, count); }),
      decoder_(module_, stream_.Stream()) {}

WbmpImage::~WbmpImage() = default;

int64_t WbmpImage::Pull(void* destination, uint32_t count) {
  for (;;) {
    const ssize_t got = read(source_.Get(), destination, count);
    if (got >= 0) return got;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The connection with no events asked: poll reports its hang-up and error alone, so the
      // messages the client queues meanwhile wait for this image.
      pollfd waiting[2] = {{.fd = source_.Get(), .events = POLLIN, .revents = 0},
                           {.fd = connection_, .events = 0, .revents = 0}};
      const int ready = poll(waiting, connection_ >= 0 ? 2 : 1, -1);
      if (ready > 0 && (waiting[1].revents & (POLLHUP | POLLERR)) != 0) {
        sourceError_ = ECONNRESET;
        return -1;
      }
      if (ready >= 0 || errno == EINTR) continue;
    } else if (errno == EINTR) {
      continue;
    }
    sourceError_ = errno;
    return -1;
  }
}

bool WbmpImage::Open(OwnedFd source, ImageSize* size, Failure* failure) {
  if (opened_) return Fail(failure, Failure::Kind::Internal, "the image is open already");
  opened_ = true;
  source_ = std::move(source);
  // A blocking read could not be interrupted by the client's hang-up: every wait is a poll.
  const int flags = fcntl(source_.Get(), F_GETFL);
  if (flags >= 0) fcntl(source_.Get(), F_SETFL, flags | O_NONBLOCK);
  if (!module_.Loaded())
    return Fail(failure, Failure::Kind::Internal,
                refhost::ModuleNotLoadedMessage(module_.Path(), module_.Error()));
  if (!OpenDocument(decoder_, stream_, sourceError_, failure)) return false;
  size->width = decoder_.Header().width;
  size->height = decoder_.Header().height;
  return true;
}

bool WbmpImage::Pixels(GrayPixels* pixels, Failure* failure) {
  using Kind = Failure::Kind;
  if (!opened_ || decoder_.Record() == nullptr || !decoder_.HasHeader())
    return Fail(failure, Kind::Internal, "no image is open");
  if (read_) return Fail(failure, Kind::Internal, "the image has one frame only");
  read_ = true;
  const uint32_t width = decoder_.Header().width;
  const uint32_t height = decoder_.Header().height;
  const uint64_t bytes = uint64_t{width} * height;
  const std::string tooLarge = refhost::NoPixelMemoryMessage(width, height);

  OwnedFd memfd(memfd_create("wbmp-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!memfd.Valid())
    return Fail(failure, errno == ENOMEM ? Kind::OutOfMemory : Kind::Internal,
                std::string("cannot make room for the pixels: ") + std::strerror(errno));
  if (ftruncate(memfd.Get(), static_cast<off_t>(bytes)) != 0)
    return Fail(failure, Kind::OutOfMemory, tooLarge);
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd.Get(), 0);
  if (mapped == MAP_FAILED) return Fail(failure, Kind::OutOfMemory, tooLarge);
  auto* out = static_cast<uint8_t*>(mapped);

  uint32_t truncatedAt = 0;
  decoder_.rowSink = [&](const uint8_t* row, uint32_t, uint32_t number) {
    if (truncatedAt == 0 && stream_.ShortReads() != 0) truncatedAt = number;
    if (truncatedAt != 0 || number == 0 || number > height) return;
    uint8_t* at = out + uint64_t{number - 1} * width;
    const uint32_t whole = width / 8;
    for (uint32_t i = 0; i < whole; ++i, at += sizeof(ExpandedByte))
      std::memcpy(at, kExpanded[row[i]].data(), sizeof(ExpandedByte));
    if (width % 8 != 0) std::memcpy(at, kExpanded[row[whole]].data(), width % 8);
  };
  decoder_.endOfRowAnswer = [&](uint32_t) { return truncatedAt != 0 ? 1u : 0u; };
  decoder_.ReadToEnd([&] { return truncatedAt == 0; });
  munmap(mapped, bytes);

  if (stream_.SourceFailed())
    return Fail(failure, Kind::Loading, refhost::ReadFailedMessage(sourceError_));
  if (truncatedAt == 0 && decoder_.RowsDelivered() < height)
    truncatedAt = decoder_.RowsDelivered() + 1;
  if (truncatedAt != 0)
    return Fail(failure, Kind::Loading, refhost::TruncatedMessage(truncatedAt, height));
  if (!decoder_.Problems().empty())
    return Fail(failure, Kind::Internal,
                refhost::BrokenContractMessage(decoder_.Problems().front()));
  pixels->memfd = std::move(memfd);
  pixels->width = width;
  pixels->height = height;
  pixels->stride = width;
  return true;
}

}  // namespace glycin_loader
