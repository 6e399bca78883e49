#include "output_file.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "host_common.h"

namespace znhost {

namespace {

// The temporary files that exist, each listed by its folder's descriptor and its name, removed
// if the tool is interrupted. A file is listed, created, renamed and removed only inside a
// Section, which is counted, so that the handler waits for every other thread's section under
// way to end, and none starts after it.
constexpr int kSlots = 512;  // one temporary file per worker at a time, 256 workers at most
struct TemporarySlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 listed
  int folder = 0;
  char name[NAME_MAX + 1] = {};
};
// Zero at load time, so that only the slots in use are ever touched.
constinit TemporarySlot gTemporaries[kSlots];
constinit std::atomic<bool> gDying{false};
constinit std::atomic<int> gInSections{0};
// This thread's sections: the handler never waits for its own thread, whose section it
// interrupted either before or after each system call, never inside one.
constinit thread_local int tInSections = 0;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kInterrupts) sigaddset(&set, signal);
  return set;
}

extern "C" void RemoveTemporariesAndDie(int signal) {
  if (gDying.exchange(true))
    for (;;) pause();  // another thread is at it, and ends the process
  while (gInSections.load() != tInSections) {
  }
  for (TemporarySlot& slot : gTemporaries)
    if (slot.state.load() == 2) unlinkat(slot.folder, slot.name, 0);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

class Section {
 public:
  Section() {
    ++tInSections;
    gInSections.fetch_add(1);
    if (gDying.load()) {
      gInSections.fetch_sub(1);
      --tInSections;
      for (;;) pause();  // the process is ending: nothing more is made
    }
  }
  ~Section() {
    gInSections.fetch_sub(1);
    --tInSections;
  }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
};

int ListTemporary(int folder, const std::string& name) {
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!gTemporaries[i].state.compare_exchange_strong(expected, 1)) continue;
    gTemporaries[i].folder = folder;
    std::snprintf(gTemporaries[i].name, sizeof gTemporaries[i].name, "%s", name.c_str());
    gTemporaries[i].state.store(2);
    return i;
  }
  return -1;  // more files at once than slots: still written, not removed on an interrupt
}

void UnlistTemporary(int slot) {
  if (slot >= 0) gTemporaries[slot].state.store(0);
}

std::string FolderPart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string NamePart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME.znhost-XXXXXX", NAME cut short so that the whole is a name the folder can hold whenever
// NAME is. It is only ever used relative to the folder's descriptor, so that the longest path
// never limits it.
std::string TemporaryName(const std::string& name) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t kAdded = 15;  // ".", ".znhost-" and six letters
  thread_local std::mt19937_64 random{std::random_device{}() ^
                                      (uint64_t(getpid()) << 32 | uint64_t(gettid()))};
  std::string temporary = ".";
  temporary.append(name, 0, NAME_MAX - kAdded).append(".znhost-");
  for (int i = 0; i < 6; ++i) temporary += kLetters[random() % (sizeof kLetters - 1)];
  return temporary;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() < 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// N when `path` is one of the process's own descriptor names (/proc/self/fd/N, /dev/fd/N, or
// /proc/PID/fd/N with its own PID), whatever links lead to that folder; -1 otherwise, and
// `*other` is set for another process's descriptor.
int OwnDescriptorNamed(const std::string& path, bool* other) {
  *other = false;
  const std::string name = NamePart(path);
  std::string folder = FolderPart(path);
  if (!AllDigits(name) || folder.size() < 2) return -1;
  folder.pop_back();
  const int fd = std::atoi(name.c_str());
  if (folder == "/proc/self/fd" || folder == "/proc/thread-self/fd" || folder == "/dev/fd")
    return fd;
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved) == nullptr) return -1;
  // /proc/PID/fd or /proc/PID/task/TID/fd
  const std::string real = resolved;
  if (!real.starts_with("/proc/") || !real.ends_with("/fd")) return -1;
  const std::string middle = real.substr(6, real.size() - 9);
  const std::string pid = middle.substr(0, middle.find('/'));
  const std::string rest = middle.substr(pid.size());
  if (!AllDigits(pid) ||
      (!rest.empty() && !(rest.starts_with("/task/") && AllDigits(rest.substr(6)))))
    return -1;
  if (std::atoi(pid.c_str()) == getpid()) return fd;
  *other = true;
  return -1;
}

// The link the name `path` is, as text: false for a name that is no link.
bool ReadLink(const std::string& path, std::string* next) {
  char link[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), link, sizeof link);
  if (length < 0 || length == sizeof link) return false;
  const std::string text(link, static_cast<std::size_t>(length));
  *next = text.starts_with('/') ? text : FolderPart(path) + text;
  return true;
}

// The tool's own descriptor `target` names through its links, -1 if none. (Without /proc the
// kernel cannot follow /dev/stdout, so the names are read; what is written is the descriptor.)
int DescriptorNamed(const std::string& target) {
  std::string current = target;
  for (int hop = 0; hop < 40; ++hop) {
    bool other = false;
    const int fd = OwnDescriptorNamed(current, &other);
    if (fd >= 0 || other) return fd;
    if (!ReadLink(current, &current)) return -1;
  }
  return -1;
}

// The last name in the chain of links from `target`: the name a replacement is renamed to.
bool LinkEnd(const std::string& target, std::string* end) {
  std::string current = target;
  for (int hop = 0; hop < 40; ++hop) {
    std::string next;
    if (!ReadLink(current, &next)) {
      *end = current;
      return errno == EINVAL;
    }
    current = next;
  }
  return false;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string Cause(int error) {
  return std::string("cannot write: ") + std::strerror(error);
}

// Where the attributes of a replaced file are read from: a descriptor open for reading, or
// /proc/self/fd/N of the descriptor that found it.
struct AttributeSource {
  int fd = -1;
  std::string path;
  ssize_t List(char* names, std::size_t size) const {
    return fd >= 0 ? flistxattr(fd, names, size) : listxattr(path.c_str(), names, size);
  }
  ssize_t Get(const char* name, void* value, std::size_t size) const {
    return fd >= 0 ? fgetxattr(fd, name, value, size) : getxattr(path.c_str(), name, value, size);
  }
};

constexpr char kAccessAcl[] = "system.posix_acl_access";

// Reads a list or a value whose size may change between the two calls.
template <typename Call>
bool ReadSized(Call call, std::vector<char>* out) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) return false;
    out->resize(static_cast<std::size_t>(size));
    const ssize_t got = call(out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

}  // namespace

void WatchInterrupts() {
  // A signal the user chose to ignore (nohup, a background job) stays ignored.
  for (int signal : kInterrupts) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction removing {};
    removing.sa_handler = RemoveTemporariesAndDie;
    removing.sa_mask = InterruptSet();
    sigaction(signal, &removing, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
}

std::string OutputLabel(const std::string& target) {
  return target == "-" ? "standard output" : Printable(target);
}

OutputFile::~OutputFile() {
  Discard();
  if (folder_ >= 0 && ownFolder_) close(folder_);
  if (found_ >= 0) close(found_);
}

bool OutputFile::Prepare(const std::string& target, std::string* error, int folder) {
  target_ = target;
  // In a folder held by the caller, the name is looked up there, not through the path again.
  const int at = folder >= 0 ? folder : AT_FDCWD;
  const std::string here = folder >= 0 ? NamePart(target) : target;
  struct stat name {};
  const bool named = target != "-" && fstatat(at, here.c_str(), &name, AT_SYMLINK_NOFOLLOW) == 0;
  const int missing = named ? 0 : errno;
  // Only a link, or a name of digits in a folder that cannot be looked at, can name one of the
  // tool's own descriptors.
  if (target == "-")
    descriptor_ = STDOUT_FILENO;
  else if (named ? S_ISLNK(name.st_mode) : AllDigits(NamePart(target)))
    descriptor_ = DescriptorNamed(target);
  if (descriptor_ >= 0) {
    kind_ = target == "-" ? Kind::StandardOutput : Kind::Descriptor;
    if (StandardDescriptorClosed(descriptor_)) {
      *error = kind_ == Kind::StandardOutput ? ClosedMessage(descriptor_)
                                             : "cannot write: " + ClosedMessage(descriptor_);
      return false;
    }
    if (fstat(descriptor_, &existing_) != 0) {
      *error = Cause(errno);
      return false;
    }
    exists_ = true;
    return true;
  }
  // Links are followed by the kernel alone; what it found is held, and decides. (A name that is
  // nothing at all is a new file, without asking the kernel twice.)
  found_ = named ? openat(at, here.c_str(), O_PATH | O_CLOEXEC) : -1;
  std::string end = target;
  if (found_ < 0) {
    const int cause = named ? errno : missing;
    if (cause == ENOENT && named && S_ISLNK(name.st_mode)) {
      *error = "cannot write: a dangling symbolic link";
      return false;
    }
    if (cause != ENOENT || NamePart(target).empty()) {
      *error = Cause(cause);
      return false;
    }
    kind_ = Kind::New;
  } else {
    if (fstat(found_, &existing_) != 0) {
      *error = Cause(errno);
      return false;
    }
    exists_ = true;
    if (S_ISDIR(existing_.st_mode)) {
      *error = "cannot write: is a directory";
      return false;
    }
    if (!S_ISREG(existing_.st_mode)) {
      kind_ = Kind::InPlace;
      return true;
    }
    kind_ = Kind::Replace;
    linked_ = S_ISLNK(name.st_mode);
    if (linked_ && !LinkEnd(target, &end)) {
      *error = "cannot write: its links lead to no name that holds the file";
      return false;
    }
  }
  folderName_ = FolderPart(end);
  name_ = NamePart(end);
  // The current folder is held by the process already, the caller's by the caller.
  if (folder >= 0 && !linked_) {
    folder_ = folder;
    ownFolder_ = false;
  } else {
    folder_ = folderName_.empty() ? AT_FDCWD
                                  : open(folderName_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (folder_ == -1) {
    *error = Cause(errno);
    return false;
  }
  if (linked_) {
    // The name the links give must hold the file the kernel opened: else the links changed
    // meanwhile, or lead to a file by no name (another process's descriptor of a removed file).
    struct stat there {};
    if (fstatat(folder_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(there, existing_)) {
      *error = "cannot write: its links lead to no name that holds the file";
      return false;
    }
  }
  return true;
}

bool OutputFile::Open(std::string* error) {
  switch (kind_) {
    case Kind::StandardOutput: file_ = stdout; return true;
    case Kind::Descriptor: {
      const int flags = fcntl(descriptor_, F_GETFL);
      if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
        *error = "cannot write: the descriptor is open for reading only";
        return false;
      }
      if (isatty(descriptor_) != 0) {
        *error = "not writing an image to a terminal";
        return false;
      }
      const int fd = fcntl(descriptor_, F_DUPFD_CLOEXEC, 3);
      file_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
      if (file_ == nullptr) {
        *error = Cause(errno);
        if (fd >= 0) close(fd);
      }
      return file_ != nullptr;
    }
    case Kind::InPlace: return OpenInPlace(error);
    case Kind::Replace: return OpenTemporary(0600, error) && KeepAttributes(fileno(file_), error);
    case Kind::New: break;
  }
#ifdef O_TMPFILE
  // A new target is written as a file with no name, named only once complete: an interrupt
  // leaves nothing behind, and the folder changes once per file instead of twice, which is
  // what limits many conversions into one folder. It is named through /proc/self/fd: without
  // /proc, a named temporary file instead.
  const int unnamed = openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (unnamed >= 0) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", unnamed);
    if (access(self, F_OK) == 0) {
      file_ = fdopen(unnamed, "wb");
      if (file_ == nullptr) {
        *error = Cause(errno);
        close(unnamed);
        return false;
      }
      unnamed_ = true;
      return true;
    }
    close(unnamed);
  }
#endif
  return OpenTemporary(0666, error);
}

// The FIFO, device or socket Prepare found, opened again for writing; with /proc that very file,
// without it the name, and then it must be the file found.
bool OutputFile::OpenInPlace(std::string* error) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", found_);
  int fd = open(self, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  const bool socket = fd < 0 && errno == ENXIO && S_ISSOCK(existing_.st_mode);
  if (socket) fd = ConnectSocket(target_);
  if (fd < 0) {
    *error = Cause(errno);
    return false;
  }
  struct stat opened {};
  if (!socket && (fstat(fd, &opened) != 0 || !SameFile(opened, existing_))) {
    close(fd);
    *error = "cannot write: it was changed while it was being opened";
    return false;
  }
  if (isatty(fd) != 0) {
    close(fd);
    *error = "not writing an image to a terminal";
    return false;
  }
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    *error = Cause(errno);
    close(fd);
  }
  return file_ != nullptr;
}

// A named temporary file in the folder, listed for removal on an interrupt before it exists.
bool OutputFile::OpenTemporary(mode_t mode, std::string* error) {
  int fd = -1;
  int cause = EEXIST;
  for (int attempt = 0; attempt < 100 && fd < 0 && cause == EEXIST; ++attempt) {
    const std::string name = TemporaryName(name_);
    const Section section;
    const int slot = ListTemporary(folder_, name);
    fd = openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    cause = errno;
    if (fd >= 0) {
      temporary_ = name;
      slot_ = slot;
    } else {
      UnlistTemporary(slot);
    }
  }
  if (fd < 0) {
    std::string folder = folderName_.empty() ? "." : folderName_;
    if (folder.size() > 1) folder.pop_back();
    *error = cause == EACCES || cause == EPERM || cause == EROFS
                 ? "cannot write: cannot make a file in the folder " + Printable(folder) + ": " +
                       std::strerror(cause)
                 : Cause(cause);
    return false;
  }
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    *error = Cause(errno);
    close(fd);
    Discard();
    return false;
  }
  return true;
}

// The owner, group, permission bits, access control list and user.* attributes of the file
// replaced, on the temporary file: a bit is never given to a group or owner other than the one
// that had it, and an attribute that cannot be kept leaves the file as it was.
bool OutputFile::KeepAttributes(int fd, std::string* error) {
  mode_t mode = existing_.st_mode & 07777;
  if (fchown(fd, existing_.st_uid, existing_.st_gid) != 0) {
    mode &= ~mode_t{S_ISUID | S_ISGID};
    if (fchown(fd, static_cast<uid_t>(-1), existing_.st_gid) != 0) mode &= ~mode_t{S_IRWXG};
  }
  AttributeSource source;
  source.fd =
      openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat opened {};
  if (source.fd >= 0 && (fstat(source.fd, &opened) != 0 || !SameFile(opened, existing_))) {
    close(source.fd);
    source.fd = -1;
  }
  if (source.fd < 0) source.path = "/proc/self/fd/" + std::to_string(found_);
  std::vector<char> names;
  bool ok = ReadSized([&](char* out, std::size_t size) { return source.List(out, size); }, &names);
  if (!ok && (errno == ENOTSUP || errno == ENOSYS)) {
    ok = true;  // a file system without attributes: nothing to keep
    names.clear();
  }
  bool hadAcl = false;
  for (std::size_t at = 0; ok && at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    const bool acl = std::strcmp(name, kAccessAcl) == 0;
    if (!acl && std::strncmp(name, "user.", 5) != 0) continue;
    hadAcl = hadAcl || acl;
    std::vector<char> value;
    if (!ReadSized([&](char* out, std::size_t size) { return source.Get(name, out, size); },
                   &value) ||
        fsetxattr(fd, name, value.data(), value.size(), 0) != 0) {
      *error = acl ? "cannot keep its access control list"
                   : std::string("cannot keep its extended attribute ") + name;
      ok = false;
    }
  }
  if (source.fd >= 0) close(source.fd);
  if (!ok) {
    if (error->empty()) *error = "cannot keep its access control list";
    Discard();
    return false;
  }
  // One the folder's default list gave the new file, which the old one did not have, goes.
  if (!hadAcl && fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
    *error = "cannot keep its access control list";
    Discard();
    return false;
  }
  fchmod(fd, mode);
  return true;
}

// Puts the file named `from` in the folder at the name: over a regular file only. The rename is
// an exchange, and what it took the place of is looked at after: a link, a folder or anything
// else put there meanwhile goes back.
bool OutputFile::PutInPlace(const std::string& from, bool replacing, std::string* error) {
  const Section section;
  const char* source = from.c_str();
  const char* name = name_.c_str();
  const auto placed = [this] {  // the temporary name is gone: renamed, or exchanged and removed
    temporary_.clear();
    UnlistTemporary(slot_);
    slot_ = -1;
    return true;
  };
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!replacing) {
      if (renameat2(folder_, source, folder_, name, RENAME_NOREPLACE) == 0) return placed();
      if (errno != EEXIST && errno != EINVAL) break;
    }
    if (renameat2(folder_, source, folder_, name, RENAME_EXCHANGE) == 0) {
      struct stat replaced {};
      if (fstatat(folder_, source, &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(replaced.st_mode)) {
        unlinkat(folder_, source, 0);
        return placed();
      }
      renameat2(folder_, source, folder_, name, RENAME_EXCHANGE);
      *error =
          "cannot write: a link or another file that is not a regular file was put at its "
          "name meanwhile";
      return false;
    }
    if (errno == ENOENT) {  // the target went meanwhile
      replacing = false;
      continue;
    }
    if (errno != EINVAL) break;
    // A file system without exchange: looked at just before an ordinary rename.
    struct stat there {};
    if (fstatat(folder_, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(there.st_mode)) {
      *error =
          "cannot write: a link or another file that is not a regular file was put at its "
          "name meanwhile";
      return false;
    }
    if (renameat(folder_, source, folder_, name) == 0) return placed();
    break;
  }
  *error = Cause(errno);
  return false;
}

// Gives the unnamed file its name; where something took the name meanwhile, a name of its own
// first and then the name, as a replacement.
bool OutputFile::Publish(std::string* error) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fileno(file_));
  {
    const Section section;
    if (linkat(AT_FDCWD, self, folder_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  }
  if (errno != EEXIST) {
    *error = Cause(errno);
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string spare = TemporaryName(name_);
    {
      const Section section;
      const int slot = ListTemporary(folder_, spare);
      if (linkat(AT_FDCWD, self, folder_, spare.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        const int cause = errno;
        UnlistTemporary(slot);
        if (cause == EEXIST) continue;
        *error = Cause(cause);
        return false;
      }
      temporary_ = spare;
      slot_ = slot;
    }
    return PutInPlace(spare, true, error);
  }
  *error = Cause(EEXIST);
  return false;
}

bool OutputFile::Commit(std::string* error) {
  if (file_ == nullptr) return false;
  errno = 0;
  bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  if (!ok) *error = Cause(errno != 0 ? errno : EIO);
  if (kind_ == Kind::StandardOutput) {
    file_ = nullptr;
    return ok;
  }
  if (ok && unnamed_) ok = Publish(error);
  if (std::fclose(file_) != 0 && ok) {
    ok = false;
    *error = Cause(errno);
  }
  file_ = nullptr;
  if (ok && !temporary_.empty()) ok = PutInPlace(temporary_, kind_ == Kind::Replace, error);
  if (!ok) {
    Discard();
    return false;
  }
  unnamed_ = false;
  return true;
}

void OutputFile::Discard() {
  if (file_ != nullptr && kind_ != Kind::StandardOutput) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) {
    const Section section;
    unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
    UnlistTemporary(slot_);
    slot_ = -1;
  }
}

}  // namespace znhost
