// What every znhost command shares: loading the module, an input (a file, standard input or a
// pipe) taken by the module as a document, and the exit codes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostlib/decoder.h"
#include "hostlib/input.h"
#include "hostlib/module.h"

namespace znhost {

// Exit codes.
constexpr int kOk = 0;
constexpr int kFileFailed = 1;  // refused, unreadable, cut short or unwritable
constexpr int kBadUsage = 2;

// Restoring a save point seeks back into the rows; "-", pipes and devices are read forward.
constexpr const char* kSavePointsNeedAPath =
    "which needs a file named by its path (standard input, pipes and FIFOs are read forward)";
constexpr const char* kSavePointsNeedAFile =
    "which needs a regular file (this is a device, read forward)";

// The module --module names, else the one hostlib::SearchModule() finds from the tool's own
// place. On failure `error` names every place looked at and how to name another.
std::unique_ptr<hostlib::Module> LoadModule(const std::string& modulePath, std::string* error);

// Holds each of descriptors 0-2 that is closed with a descriptor that no read or write can use
// (O_PATH), so that no file the tool opens takes that number and gets messages or rows meant
// for it; what the tool does there fails as on a closed descriptor. It needs no /dev/null.
// False when a descriptor is closed and cannot be held.
bool HoldStandardDescriptors();
// Whether descriptor 0, 1 or 2 was closed when the tool started.
bool StandardDescriptorClosed(int fd);
// "standard input is closed", ...
std::string ClosedMessage(int fd);

// A connection to the UNIX socket named `path`, which open() cannot open; -1 with errno set.
int ConnectSocket(const std::string& path);

// A file name as messages print it: as it is, unless it holds a control byte (0x01-0x1F, 0x7F)
// or is not UTF-8; then quoted as a shell reads it back, in coreutils' shell-escape style
// ('nonexist'$'\n''fake.wbmp'), so that one name never reads as two lines or moves the cursor.
std::string Printable(const std::string& name);

// How a file name appears in messages: "-" is standard input.
std::string InputLabel(const std::string& path);

// An input named on the command line, as the module sees it (hostlib::Input): a regular file
// answers every seek; "-" (standard input), a pipe, a FIFO, a socket or a device is read forward.
class Input : public hostlib::Input {
 public:
  // Opens the input without waiting for anything: a FIFO with no writer yet is waited on by
  // Ready, which is needed before it is read, and not for the caller that only looks at
  // Seekable() and refuses it.
  bool Open(const std::string& path, std::string* error);
  bool Ready(std::string* error);
  bool Device() const { return device_file_; }
  // Whether `status` describes the file this input reads (the same device and inode).
  bool SameFile(const struct stat& status) const;

 private:
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  bool fifo_ = false;
  bool device_file_ = false;
};

// An input taken by the module through ZnStreamOpen and ZnStreamSection.
struct Document {
  std::string label;  // the input's name in messages
  Input input;
  std::unique_ptr<hostlib::Decoder> decoder;
  ZnFileInfo fileInfo{};
  uint64_t dataOffset = 0;  // where the module stood after section set-up: the first row byte
  std::string cause;        // empty when the image is ready for reading, else what went wrong
  std::string reason;       // why the module refused the file, when the header shows it
  bool closed = false;      // standard input was closed: the cause says it all
  bool Failed() const { return !cause.empty(); }
  std::string Error() const { return closed ? cause : label + ": " + cause; }
};

// Opens the input alone: no module call yet, and, with `waiting` false, no wait for a FIFO's
// writer (Input::Ready does that).
bool OpenInput(const std::string& path, Document* document, bool waiting = true);
// Runs the calling order up to the first ZnStreamRead on an opened input.
void StartDocument(const hostlib::Module& module, Document* document,
                   hostlib::TraceWriter* trace = nullptr);
// Both.
void OpenDocument(const hostlib::Module& module, const std::string& path, Document* document,
                  hostlib::TraceWriter* trace = nullptr);

}  // namespace znhost
