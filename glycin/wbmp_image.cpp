/*
 * Decodes one document into a gray bitmap in two one-shot steps. Open makes the source descriptor
 * non-blocking, hands it to input_, builds the decoder over that stream and answers the size from
 * the image header. Pixels then drives the rows that follow through a RowReader and expands them
 * into a mapped memfd. The flags opened_ and read_ hold the steps to that order and to one run
 * each, and every error leaves through Fail as a kind and a text.
 */
#include "wbmp_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hostlib/expand.h"
#include "hostlib/messages.h"
#include "hostlib/opening.h"
#include "hostlib/row_reader.h"
#include "wbmp/header.h"

namespace glycin_loader {

namespace {

// The answer is false in all cases, so that a caller can fill in the failure and return in one
// statement.
bool Fail(Failure* failure, Failure::Kind kind, std::string text) {
  failure->kind = kind;
  failure->text = std::move(text);
  return false;
}

// Opens the document and sets up its section, with what the user is told when either fails.
bool OpenDocument(hostlib::Decoder& decoder, hostlib::Input& input, Failure* failure) {
  using Kind = Failure::Kind;
  const hostlib::Opening opening = hostlib::OpenDocument(
      decoder, [&input] { return input.HeaderBytes(); }, [&input] { return input.ReadError(); });
  // Only a refusal can mean another file type; Unusable and ContractBroken leave the switch and
  // end as Internal.
  switch (opening.outcome) {
    case hostlib::Outcome::Accepted: return true;
    case hostlib::Outcome::Refused:
      return Fail(failure, opening.OtherType() ? Kind::UnsupportedFormat : Kind::Loading,
                  opening.message);
    case hostlib::Outcome::Cut:
    case hostlib::Outcome::ReadFailed: return Fail(failure, Kind::Loading, opening.message);
    case hostlib::Outcome::OutOfMemory: return Fail(failure, Kind::OutOfMemory, opening.message);
    case hostlib::Outcome::Unusable:
    case hostlib::Outcome::ContractBroken: break;
  }
  return Fail(failure, Kind::Internal, opening.message);
}

}  // namespace

WbmpImage::WbmpImage(const hostlib::Module& module, int connection)
    : module_(module), connection_(connection) {}

// Members are destroyed in reverse order: decoder_ goes first and may still close the module's
// stream, which needs input_ alive.
WbmpImage::~WbmpImage() = default;

bool WbmpImage::Open(OwnedFd source, ImageSize* size, Failure* failure) {
  if (opened_) return Fail(failure, Failure::Kind::Internal, "the image is open already");
  // Set before anything can fail, so a failed Open cannot be repeated on the same object.
  opened_ = true;
  source_ = std::move(source);
  // A blocking read could not be interrupted by the client's hang-up: every wait is a poll.
  const int flags = fcntl(source_.Get(), F_GETFL);
  if (flags >= 0) fcntl(source_.Get(), F_SETFL, flags | O_NONBLOCK);
  if (!module_.Loaded())
    return Fail(failure, Failure::Kind::Internal,
                hostlib::ModuleNotLoadedMessage(module_.Path(), module_.Error()));
  // The connection is watched while the source has nothing to give: a stalled source does not
  // outlive the client that sent it.
  input_.AdoptDescriptor(source_.Get(), false, {.interrupted = {}, .watched = connection_});
  decoder_ = std::make_unique<hostlib::Decoder>(module_, input_.Stream());
  if (!OpenDocument(*decoder_, input_, failure)) return false;
  size->width = decoder_->Header().width;
  size->height = decoder_->Header().height;
  return true;
}

bool WbmpImage::Pixels(GrayPixels* pixels, Failure* failure) {
  using Kind = Failure::Kind;
  // decoder_ is null when the module was not loaded; the header is missing when the set-up never
  // sent one.
  if (!opened_ || decoder_ == nullptr || decoder_->Record() == nullptr || !decoder_->HasHeader())
    return Fail(failure, Kind::Internal, "no image is open");
  if (read_) return Fail(failure, Kind::Internal, "the image has one frame only");
  read_ = true;
  const uint32_t width = decoder_->Header().width;
  const uint32_t height = decoder_->Header().height;
  // Widened before multiplying, so the product of two 32-bit values cannot wrap.
  const uint64_t bytes = uint64_t{width} * height;
  const std::string tooLarge = hostlib::NoPixelMemoryMessage(width, height);

  // Without MFD_ALLOW_SEALING the kernel refuses any later seal.
  OwnedFd memfd(memfd_create("wbmp-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!memfd.Valid())
    return Fail(failure, errno == ENOMEM ? Kind::OutOfMemory : Kind::Internal,
                std::string("cannot make room for the pixels: ") + std::strerror(errno));
  // A new memfd is empty, and touching a mapping past its end raises SIGBUS.
  if (ftruncate(memfd.Get(), static_cast<off_t>(bytes)) != 0)
    return Fail(failure, Kind::OutOfMemory, tooLarge);
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd.Get(), 0);
  if (mapped == MAP_FAILED) return Fail(failure, Kind::OutOfMemory, tooLarge);
  auto* out = static_cast<uint8_t*>(mapped);

  hostlib::RowReader reader(*decoder_, &input_);
  reader.rows = [&](const uint8_t* row, uint32_t, uint32_t number) {
    // Rows count from 1: at width 10, row 3 starts at byte 20.
    hostlib::ExpandToGray(row, width, out + uint64_t{number - 1} * width);
    return true;
  };
  reader.ReadToEnd();
  // Unmapped ahead of every return below; a writable shared mapping would also block a write seal.
  munmap(mapped, bytes);

  const hostlib::RowsVerdict verdict = reader.Verdict();
  switch (verdict.outcome) {
    case hostlib::RowsOutcome::Complete: break;
    case hostlib::RowsOutcome::ReadFailed:
    case hostlib::RowsOutcome::Cut: return Fail(failure, Kind::Loading, verdict.message);
    case hostlib::RowsOutcome::ContractBroken:
    case hostlib::RowsOutcome::Stopped: return Fail(failure, Kind::Internal, verdict.message);
  }
  // Reached only for a complete image, so a failure leaves `pixels` untouched.
  pixels->memfd = std::move(memfd);
  pixels->width = width;
  pixels->height = height;
  pixels->stride = width;
  return true;
}

}  // namespace glycin_loader
