/*
 * Prepares what a command needs before it can read rows: a loaded module, standard descriptors
 * whose numbers no opened file can take, and an input handed to the module.
 * HoldStandardDescriptors must run before the tool opens descriptors of its own; opening "-" later
 * consults the flags it sets. An input goes through Open, Ready and StartDocument, which
 * OpenDocument runs in one go and a caller can run apart to check other things before a wait.
 * Failures come back as text, in an error string or in Document::cause, and are not printed here.
 */
#include "host_common.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hostlib/messages.h"
#include "hostlib/module_locator.h"
#include "hostlib/opening.h"

namespace znhost {

// A path given by the caller skips the search, so a wrong one fails rather than falling back to an
// installed module.
std::unique_ptr<hostlib::Module> LoadModule(const std::string& modulePath, std::string* error) {
  hostlib::ModuleSearch search;
  if (!modulePath.empty()) {
    search.path = modulePath;
  } else {
    // Installed, the module lies under LIBDIR beside the tool's BINDIR; in a build tree, beside it.
    search = hostlib::SearchModule(hostlib::ExecutableAnchor({ZN_MODULE_FROM_TOOL, ""}));
    if (search.path.empty()) {
      *error = hostlib::ModuleNotFoundMessage(search) + " (use --module PATH)";
      return nullptr;
    }
  }
  const std::string path = hostlib::LoadablePath(search.path);
  struct stat status {};
  // Tells a file that is missing or out of reach from one that will not load, and lets a wrong
  // module variable be named as the cause.
  if (stat(path.c_str(), &status) != 0) {
    if (search.fromVariable && errno == ENOENT)
      *error = std::string("cannot find the module: ") + hostlib::kModuleVariable + " names " +
               path + ", which does not exist (use --module PATH)";
    else
      *error = hostlib::ModuleNotLoadedMessage(path, std::strerror(errno));
    return nullptr;
  }
  auto module = std::make_unique<hostlib::Module>(path);
  if (module->Loaded()) return module;
  *error = hostlib::ModuleNotLoadedMessage(module->Path(), module->Error());
  return nullptr;
}

namespace {
// Indexed by descriptor; all false until HoldStandardDescriptors has run.
bool gClosedAtStart[3] = {};
}  // namespace

// Going upwards matters: with 0 and 2 closed, open answers 0 on the first pass and 2 on the last.
// On success the held descriptors are left open.
bool HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    gClosedAtStart[fd] = true;
    // The lowest free number is this one: those below it are open by now.
    const int held = open("/", O_PATH);
    // Covers both a failed open (-1) and a number other than the wanted one, which is closed
    // again.
    if (held != fd) {
      if (held >= 0) close(held);
      return false;
    }
  }
  return true;
}

bool StandardDescriptorClosed(int fd) {
  return fd >= 0 && fd <= 2 && gClosedAtStart[fd];
}

// The index is not checked: fd must be 0, 1 or 2.
std::string ClosedMessage(int fd) {
  static const char* const kNames[] = {"standard input", "standard output", "standard error"};
  return std::string(kNames[fd]) + " is closed";
}

namespace {

// The length of the valid UTF-8 sequence at `at`, 0 if none is there.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  uint32_t point = 0;
  uint32_t least = 0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII, and 0xF5
  // upwards because they would pass 0x10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  // Each further byte must be 10xxxxxx and adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, with
  // length 3.
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    point = point << 6 | (byte(at + i) & 0x3F);
  }
  // E0 80 AF comes to 0x2F, below its least of 0x800, and is refused as overlong; ED A0 80 comes
  // to 0xD800, a surrogate.
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

// Bytes from 0x80 up do not count, so testing the first byte of a longer sequence is enough.
bool Control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

}  // namespace

std::string Printable(const std::string& name) {
  bool plain = true;
  // An invalid byte has length 0 and would not advance, but it also clears plain, which ends the
  // loop.
  for (std::size_t at = 0; plain && at < name.size();) {
    const std::size_t length = Utf8Length(name, at);
    plain = length != 0 && !Control(static_cast<unsigned char>(name[at]));
    at += length;
  }
  if (plain) return name;
  // Inside '...', inside $'...', or between the two.
  enum { Quoted, Escaped, Between } state = Quoted;
  // Builds adjoining shell pieces. For a, newline, b: the quoted a is closed and $' opened, \n
  // goes in, '' returns to plain quotes for b, and the last quote ends it: 'a'$'\n''b'.
  std::string out = "'";
  for (std::size_t at = 0; at < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[at]);
    // A control byte shares the path of an invalid one. One byte is escaped at a time, so those
    // after a broken lead are judged afresh.
    const std::size_t length = Control(c) ? 0 : Utf8Length(name, at);
    if (length == 0) {
      out += state == Quoted ? "'$'" : state == Between ? "$'" : "";
      state = Escaped;
      static const char kLetters[] = "abtnvfr";
      // Bytes 7 to 13 have letter escapes in this order: newline is 10, and kLetters[3] is n.
      if (c >= 7 && c <= 13) {
        out += '\\';
        out += kLetters[c - 7];
      } else {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", c);
        out += octal;
      }
      ++at;
      continue;
    }
    if (c == '\'') {
      // A single quote cannot stand inside '...', so the piece is closed, an escaped quote added
      // and a new piece opened.
      out += state == Quoted ? "'\\''" : state == Escaped ? "'\\''" : "\\''";
    } else {
      out += state == Escaped ? "''" : state == Between ? "'" : "";
      out.append(name, at, length);
    }
    state = Quoted;
    at += length;
  }
  if (state != Between) out += "'";
  return out;
}

std::string InputLabel(const std::string& path) {
  return path == "-" ? "standard input" : Printable(path);
}

namespace {

// A FIFO opened without blocking and never written to reads as ended; poll, which tells a FIFO
// that never had a writer from one whose writers have gone, waits for the first one.
bool WaitForFirstWriter(int fd) {
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  // No time limit. A hang-up also ends the wait, so a FIFO whose writer has come and gone passes;
  // a signal just restarts it.
  while (poll(&ready, 1, -1) < 0)
    if (errno != EINTR) return false;
  return true;
}

}  // namespace

int ConnectSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as the array is refused too, to leave room for the terminating zero.
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Kept because close may change errno, which the caller turns into its message.
    const int cause = errno;
    close(fd);
    errno = cause;
    return -1;
  }
  return fd;
}

bool Input::Open(const std::string& path, std::string* error) {
  int fd = STDIN_FILENO;
  struct stat status {};
  if (path == "-") {
    if (StandardDescriptorClosed(STDIN_FILENO)) {
      *error = ClosedMessage(STDIN_FILENO);
      return false;
    }
    if (fstat(fd, &status) != 0) {
      *error = std::strerror(errno);
      return false;
    }
  } else {
    // Without waiting for a writer, should the name be a FIFO: what it is decides how to read.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // Opening a UNIX socket by name fails with ENXIO; stat confirms the kind before connecting
    // instead.
    if (fd < 0 && errno == ENXIO && stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
      fd = ConnectSocket(path);
    if (fd < 0 || fstat(fd, &status) != 0) {
      *error = std::strerror(errno);
      if (fd >= 0) close(fd);
      return false;
    }
  }
  // Recorded before the kinds part ways, so SameFile works for standard input and pipes as well.
  device_ = status.st_dev;
  inode_ = status.st_ino;
  if (path != "-") {
    if (S_ISDIR(status.st_mode)) {
      close(fd);
      *error = "is a directory";
      return false;
    }
    if (S_ISREG(status.st_mode)) return AdoptFile(fd, error);
    fifo_ = S_ISFIFO(status.st_mode);
    device_file_ = S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
    // Other kinds go back to blocking, so that a read waits for data rather than failing with
    // EAGAIN.
    if (!fifo_) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  AdoptDescriptor(fd, fd != STDIN_FILENO);
  return true;
}

bool Input::Ready(std::string* error) {
  // A FIFO is kept without blocking: a blocking open would wait for a writer that may already
  // have written everything and gone. Until a first writer comes, poll waits (a FIFO that never
  // had a writer reports no hang-up) and a read answers EAGAIN rather than the end.
  if (!fifo_ || WaitForFirstWriter(Descriptor())) return true;
  *error = std::strerror(errno);
  return false;
}

// Inode numbers repeat across devices, so both must match.
bool Input::SameFile(const struct stat& status) const {
  return status.st_dev == device_ && status.st_ino == inode_;
}

bool OpenInput(const std::string& path, Document* document, bool waiting) {
  document->label = InputLabel(path);
  std::string why;
  // Setting closed makes Error() give the cause alone, with no label repeating "standard input".
  if (path == "-" && StandardDescriptorClosed(STDIN_FILENO)) {
    document->cause = ClosedMessage(STDIN_FILENO);
    document->closed = true;
    return false;
  }
  if (!document->input.Open(path, &why) || (waiting && !document->input.Ready(&why))) {
    document->cause = hostlib::ReadFailedMessage(why);
    return false;
  }
  return true;
}

void StartDocument(const hostlib::Module& module, Document* document, hostlib::TraceWriter* trace) {
  Input& input = document->input;
  // Comes before the decoder is made, so that the trace is in place for its first use of the
  // stream.
  input.TraceTo(trace);
  document->decoder = std::make_unique<hostlib::Decoder>(module, input.Stream(), trace);
  const hostlib::Opening opening = hostlib::OpenDocument(
      *document->decoder, [&input] { return input.HeaderBytes(); },
      [&input] { return input.ReadError(); });
  // An empty message means success: Failed() tests nothing else.
  document->cause = opening.message;
  document->reason = opening.reason;
  document->fileInfo = opening.fileInfo;
  document->dataOffset = input.Position();
}

void OpenDocument(const hostlib::Module& module, const std::string& path, Document* document,
                  hostlib::TraceWriter* trace) {
  // If the input cannot be opened, decoder stays null, so callers must test Failed() before using
  // it.
  if (OpenInput(path, document)) StartDocument(module, document, trace);
}

}  // namespace znhost
