/*
 * Builds the texts that hosts show, either by joining fixed words with values or by letting the C
 * writers of zn_reasons.h fill a string through Written.
 */
#include "messages.h"

#include <cstring>

#include "znwbmp/zn_reasons.h"

namespace hostlib {

namespace {

// The text a writer of include/znwbmp/zn_reasons.h gives, whatever its length.
template <typename Writer, typename... Arguments>
std::string Written(Writer writer, Arguments... arguments) {
  std::string text(ZN_REASON_CAPACITY, '\0');
  // The extra one is the string's own terminator place, where a C writer may put its closing zero.
  std::size_t length = writer(arguments..., text.data(), text.size() + 1);
  // The writer answers the length the whole text needs, even when it did not fit. If there is room
  // for 100 characters and it answers 130, the string grows to 130 and the writer runs again with
  // 131.
  if (length > text.size()) {
    text.resize(length);
    length = writer(arguments..., text.data(), text.size() + 1);
  }
  // Cuts off the zeros left over when the text is shorter than the first guess.
  text.resize(length);
  return text;
}

}  // namespace

std::string RefusalReason(std::span<const uint8_t> bytes) {
  return Written(ZnRefusalReason, bytes.data(), bytes.size());
}

std::string RefusedMessage(std::span<const uint8_t> bytes) {
  return Written(ZnRefusedMessage, bytes.data(), bytes.size());
}

std::string TruncatedMessage(uint32_t row, uint32_t height) {
  return Written(ZnTruncatedMessage, row, height);
}

std::string BrokenContractMessage(const std::string& problem) {
  return std::string(kBrokenContractText) + ": " + problem;
}

std::string UnusableMessage(const std::string& problem) {
  return "the module is unusable: " + problem;
}

std::string ModuleNotLoadedMessage(const std::string& path, const std::string& why) {
  return "cannot load the module " + path + ": " + why;
}

std::string ReadFailedMessage(int error) {
  // The text is copied at once, as strerror may reuse its buffer on a later call.
  return ReadFailedMessage(std::string(std::strerror(error)));
}

std::string ReadFailedMessage(const std::string& why) {
  return "cannot read: " + why;
}

std::string NoPixelMemoryMessage(uint32_t width, uint32_t height) {
  return "not enough memory for the pixels of a " + std::to_string(width) + " x " +
         std::to_string(height) + " image";
}

std::string ClosedEarlyMessage(uint32_t row, uint32_t height) {
  return "the load was closed before row " + std::to_string(row) + " of " + std::to_string(height);
}

}  // namespace hostlib
