// What every znhost command shares: loading the module, an input (a file, standard input or a
// pipe) taken by the module as a document, and the exit codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "refhost/decoder.h"
#include "refhost/file_stream.h"
#include "refhost/forward_stream.h"
#include "refhost/module.h"

namespace znhost {

// Exit codes.
constexpr int kOk = 0;
constexpr int kFileFailed = 1;  // refused, unreadable, cut short or unwritable
constexpr int kBadUsage = 2;

// The module --module names, else the one refhost::LocateModule() finds. On failure `error`
// names the file looked for and how to name another.
std::unique_ptr<refhost::Module> LoadModule(const std::string& modulePath, std::string* error);

// How a file name appears in messages: "-" is standard input.
std::string InputLabel(const std::string& path);

// An input as the module sees it: a regular file through refhost::FileStream, which answers
// every seek; "-" (standard input), a pipe, a FIFO or a device through refhost::ForwardStream,
// which answers the seeks inside the header and reads forward after it.
class Input {
 public:
  Input();
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  bool Open(const std::string& path, std::string* error);
  bool Seekable() const { return file_ != nullptr; }
  HostStream* Stream();
  void TraceTo(refhost::TraceWriter* trace);
  uint64_t Position() const;
  uint32_t ShortReads() const { return file_ ? file_->ShortReads() : forward_->ShortReads(); }
  // errno of the first read that failed, 0 if none did.
  int ReadError() const;
  // The first bytes of the input, up to the longest header.
  std::vector<uint8_t> HeaderBytes();
  // Bytes from the current position to the end; reads a forward-only input to its end.
  uint64_t RemainingBytes();
  // The file, for a seekable input.
  refhost::FileStream* File() { return file_.get(); }

 private:
  struct Pipe;
  std::unique_ptr<refhost::FileStream> file_;
  std::unique_ptr<Pipe> pipe_;
  std::unique_ptr<refhost::ForwardStream> forward_;
};

// An input taken by the module through ZnStreamOpen and ZnStreamSection.
struct Document {
  std::string label;  // the input's name in messages
  Input input;
  std::unique_ptr<refhost::Decoder> decoder;
  ZnFileInfo fileInfo{};
  uint64_t dataOffset = 0;  // where the module stood after section set-up: the first row byte
  std::string cause;        // empty when the image is ready for reading, else what went wrong
  std::string reason;       // why the module refused the file, when the header shows it
  bool Failed() const { return !cause.empty(); }
  std::string Error() const { return label + ": " + cause; }
};

// Opens the input alone: no module call yet.
bool OpenInput(const std::string& path, Document* document);
// Runs the calling order up to the first ZnStreamRead on an opened input.
void StartDocument(const refhost::Module& module, Document* document,
                   refhost::TraceWriter* trace = nullptr);
// Both.
void OpenDocument(const refhost::Module& module, const std::string& path, Document* document,
                  refhost::TraceWriter* trace = nullptr);

}  // namespace znhost
