/*
 * Holds a module call's text back until it is known whether the routine calls the host. Enter
 * stores it, the first Host call writes it with an opening brace, and Leave closes that block or
 * writes the call on one line. Calls must not nest, as there is room for one pending text.
 */
#include "trace_writer.h"

namespace hostlib {

void TraceWriter::Enter(std::string call) {
  pending_ = std::move(call);
  inside_ = true;
  opened_ = false;
}

void TraceWriter::Leave(const std::string& result) {
  const std::string tail = result.empty() ? "" : " -> " + result;
  if (opened_)
    Write("}" + tail);
  else
    Write(pending_ + tail);
  inside_ = false;
  opened_ = false;
}

void TraceWriter::Host(const Call& call) {
  if (inside_ && !opened_) {
    Write(pending_ + " {");
    opened_ = true;
  }
  Write((inside_ ? "  " : "") + Describe(call));
}

void TraceWriter::Line(const std::string& text) {
  Write(text);
}

void TraceWriter::Write(const std::string& text) {
  std::fputs(text.c_str(), out_);
  std::fputc('\n', out_);
}

std::string StatusText(ZnStatus status) {
  const char* name = ZnStatusName(status);
  return name == nullptr ? std::to_string(status) : std::to_string(status) + " " + name;
}

int32_t AnswerTell(uint64_t position, uint32_t* out, TraceWriter* trace) {
  // 0xFFFFFFFF still fits; 0x100000000 answers -1, leaves *out alone and is traced as 0xFFFFFFFF.
  const bool fits = position <= 0xFFFFFFFFu;
  if (fits) *out = static_cast<uint32_t>(position);
  const int32_t answer = fits ? 0 : -1;
  if (trace != nullptr)
    trace->Host({.kind = CallKind::Tell,
                 .args = {fits ? static_cast<uint32_t>(position) : 0xFFFFFFFFu, 0, 0},
                 .answer = answer});
  return answer;
}

}  // namespace hostlib
