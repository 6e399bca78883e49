// Where a converted image goes, and every rule of writing it: what the target is is decided on the
// descriptors the tool opened, never on what a name was a moment before, and links are followed
// only by the kernel, so that its protections (fs.protected_symlinks among them) apply.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace znhost {

// A target is written whole or not at all:
// - a new file, or a regular file replaced, through a temporary file in the same folder, given the
//   name only when complete; a replaced file keeps its mode, owner and group as far as the process
//   may give them, its access control list and its user.* attributes, or is left alone;
// - "-", or a name of one of the tool's own descriptors (/dev/stdout, /proc/self/fd/N), on that
//   descriptor;
// - a FIFO, a device or a socket, in place, once what was opened is seen to be one.
// A symbolic link to a regular file stays a link: the file it leads to is replaced, when the
// name the link gives leads to the file the kernel opened; nothing is renamed over a link, a
// folder or anything but a regular file. A terminal is refused.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary file unless Commit succeeded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Finds out what `target` is, without writing, creating or waiting on anything. `error` gets
  // the message after "TARGET: ". With `folder`, the descriptor of the folder `target` names
  // (held by the caller for as long as this lives), the name is looked up and written there.
  bool Prepare(const std::string& target, std::string* error, int folder = -1);
  // What the target led to when Prepare looked, null for a new file.
  const struct stat* Existing() const { return exists_ ? &existing_ : nullptr; }
  // Opens what Prepare found for writing: the temporary file, or the FIFO, device or socket
  // itself (which may wait for a reader).
  bool Open(std::string* error);
  std::FILE* File() const { return file_; }
  bool Commit(std::string* error);
  void Discard();

 private:
  enum class Kind { StandardOutput, Descriptor, New, Replace, InPlace };
  bool OpenInPlace(std::string* error);
  bool OpenTemporary(mode_t mode, std::string* error);
  bool KeepAttributes(int fd, std::string* error);
  bool PutInPlace(const std::string& from, bool replacing, std::string* error);
  bool Publish(std::string* error);

  Kind kind_ = Kind::New;
  std::string target_;      // as given, for messages
  std::string folderName_;  // the folder of the file written, for messages
  std::string name_;        // its name in that folder
  bool ownFolder_ = true;
  int folder_ = -1;          // that folder, held
  int found_ = -1;           // what the target led to, held without opening it for I/O (O_PATH)
  struct stat existing_ {};  // its status (the descriptor's, for Descriptor)
  bool exists_ = false;
  bool linked_ = false;    // the target is a link: the name it leads to must hold that file
  int descriptor_ = -1;    // Descriptor: the tool's own descriptor named
  std::string temporary_;  // a named temporary file in folder_, empty if none
  int slot_ = -1;          // where temporary_ is listed for removal on an interrupt
  bool unnamed_ = false;   // an O_TMPFILE file: nothing to remove, ever
  std::FILE* file_ = nullptr;
};

// What the interrupts do while convert runs: SIGINT, SIGTERM and SIGHUP remove every temporary
// file, in whatever worker, and end the tool (a signal ignored when it started stays ignored);
// SIGPIPE is ignored, so that a FIFO or pipe reader that goes away fails that one output with
// "Broken pipe". Called once, before any output is opened.
void WatchInterrupts();

// How a target appears in messages: "-" is standard output.
std::string OutputLabel(const std::string& target);

}  // namespace znhost
