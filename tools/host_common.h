// What every znhost command shares: loading the module, an input (a file, standard input or a
// pipe) taken by the module as a document, and the exit codes.
#pragma once

#include <sys/stat.h>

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

// Restoring a save point seeks back into the rows; "-" and pipes are read forward.
constexpr const char* kSavePointsNeedAPath =
    "which needs a file named by its path (standard input, pipes and FIFOs are read forward)";

// The module --module names, else the one refhost::SearchModule() finds from the tool's own
// place. On failure `error` names every place looked at and how to name another.
std::unique_ptr<refhost::Module> LoadModule(const std::string& modulePath, std::string* error);

// Puts /dev/null on each of descriptors 0-2 that is closed, so that no file the tool opens takes
// that number and gets messages or rows meant for it. It is opened the wrong way round (0 for
// writing, 1 and 2 for reading): what the tool does there fails as on a closed descriptor.
// False when a descriptor is closed and /dev/null cannot be opened.
bool HoldStandardDescriptors();
// Whether descriptor 0, 1 or 2 was closed when the tool started.
bool StandardDescriptorClosed(int fd);
// "standard input is closed", ...
std::string ClosedMessage(int fd);

// A connection to the UNIX socket named `path`, which open() cannot open; -1 with errno set.
int ConnectSocket(const std::string& path);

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

  // With `seekableOnly`, an input that is not a regular file is taken without waiting for it,
  // only for the caller to see that it is not Seekable().
  bool Open(const std::string& path, std::string* error, bool seekableOnly = false);
  bool Seekable() const { return file_ != nullptr; }
  // Whether `status` describes the file this input reads (the same device and inode).
  bool SameFile(const struct stat& status) const;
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
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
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
bool OpenInput(const std::string& path, Document* document, bool seekableOnly = false);
// Runs the calling order up to the first ZnStreamRead on an opened input.
void StartDocument(const refhost::Module& module, Document* document,
                   refhost::TraceWriter* trace = nullptr);
// Both.
void OpenDocument(const refhost::Module& module, const std::string& path, Document* document,
                  refhost::TraceWriter* trace = nullptr);

}  // namespace znhost
