// The build tree's glycin-wbmp driven as glycin drives it, with GLib's own D-Bus implementation
// as the peer: a server connection over a socket pair, on the loader's standard input as glycin
// 1 gives it or on the descriptor of `--dbus-fd N` as glycin 2 does, anonymous authentication,
// descriptors passed both ways; and messages no GLib peer sends, written to the socket by hand. The
// loader runs under the system call filter of glycin 1.2's sandbox (default: SIGSYS), so that a
// forbidden call anywhere in its life, its leaving included, shows as the signal it died of. (Under
// glycin itself that stays hidden: glycin kills the sandbox once it has its answer.)
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* gLoader = nullptr;
const char* gModule = nullptr;

// glycin 1.2's allow list (sandbox.rs), fontconfig's additions left out as for this loader.
const char* const kAllowed[] = {"access",
                                "arch_prctl",
                                "arm_fadvise64_64",
                                "brk",
                                "capget",
                                "capset",
                                "chdir",
                                "clock_getres",
                                "clock_gettime",
                                "clock_gettime64",
                                "clone",
                                "clone3",
                                "close",
                                "connect",
                                "creat",
                                "dup",
                                "epoll_create",
                                "epoll_create1",
                                "epoll_ctl",
                                "epoll_pwait",
                                "epoll_wait",
                                "eventfd",
                                "eventfd2",
                                "execve",
                                "exit",
                                "faccessat",
                                "fadvise64",
                                "fadvise64_64",
                                "fchdir",
                                "fcntl",
                                "fcntl64",
                                "fstat",
                                "fstatfs",
                                "fstatfs64",
                                "ftruncate",
                                "ftruncate64",
                                "futex",
                                "futex_time64",
                                "get_mempolicy",
                                "getcwd",
                                "getdents64",
                                "getegid",
                                "getegid32",
                                "geteuid",
                                "geteuid32",
                                "getgid",
                                "getgid32",
                                "getpid",
                                "getppid",
                                "getrandom",
                                "gettid",
                                "gettimeofday",
                                "getuid",
                                "getuid32",
                                "ioctl",
                                "madvise",
                                "membarrier",
                                "memfd_create",
                                "mmap",
                                "mmap2",
                                "mprotect",
                                "mremap",
                                "munmap",
                                "newfstatat",
                                "open",
                                "openat",
                                "pipe",
                                "pipe2",
                                "pivot_root",
                                "poll",
                                "ppoll",
                                "ppoll_time64",
                                "prctl",
                                "pread64",
                                "prlimit64",
                                "read",
                                "readlink",
                                "readlinkat",
                                "recvfrom",
                                "recvmsg",
                                "rseq",
                                "rt_sigaction",
                                "rt_sigprocmask",
                                "rt_sigreturn",
                                "sched_getaffinity",
                                "sched_yield",
                                "sendmsg",
                                "sendto",
                                "set_mempolicy",
                                "set_robust_list",
                                "set_thread_area",
                                "set_tid_address",
                                "set_tls",
                                "sigaltstack",
                                "signalfd4",
                                "socket",
                                "socketcall",
                                "stat",
                                "statfs",
                                "statfs64",
                                "statx",
                                "sysinfo",
                                "timerfd_create",
                                "timerfd_settime",
                                "timerfd_settime64",
                                "tgkill",
                                "ugetrlimit",
                                "unshare",
                                "wait4",
                                "write",
                                "writev"};

// The filter as the kernel takes it, made before the fork: the child only installs it.
std::vector<sock_filter> FilterProgram() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRAP);
  if (filter == nullptr) return {};
  for (const char* name : kAllowed) {
    const int number = seccomp_syscall_resolve_name(name);
    if (number != __NR_SCMP_ERROR) seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0);
  }
  std::vector<sock_filter> program(4096);
  std::size_t bytes = program.size() * sizeof(sock_filter);
  if (seccomp_export_bpf_mem(filter, program.data(), &bytes) != 0) bytes = 0;
  seccomp_release(filter);
  program.resize(bytes / sizeof(sock_filter));
  return program;
}

struct Error {
  std::string name;
  std::string message;
};

enum class Version { One, Two };

// The descriptor glycin 2 passes the connection on.
constexpr int kDbusFd = 3;

// A file on its own socket, streamed to its end as glycin sends it: written whole and the
// writer closed, or, with `keepOpen`, the writer kept so that the source stalls after `file`.
struct Source {
  int reader = -1;
  int writer = -1;
  Source(const std::vector<uint8_t>& file, bool keepOpen) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    reader = pair[1];
    writer = pair[0];
    if (write(writer, file.data(), file.size()) != static_cast<ssize_t>(file.size())) Close();
    if (!keepOpen) Close();
  }
  void Close() {
    if (writer >= 0) close(writer);
    writer = -1;
  }
  ~Source() {
    Close();
    if (reader >= 0) close(reader);
  }
};

// One loader process, under the filter, with a GDBus server connection on its standard input
// (glycin 1) or on descriptor 3, named by --dbus-fd (glycin 2).
class Loader {
 public:
  explicit Loader(Version version = Version::One) : version_(version) {
    std::vector<sock_filter> program = FilterProgram();
    if (program.empty()) return;
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    std::string variable = std::string("ZNWBMP_MODULE=") + gModule;
    char dbusFd[] = "--dbus-fd", three[] = "3";
    char* const argv1[] = {const_cast<char*>(gLoader), nullptr};
    char* const argv2[] = {const_cast<char*>(gLoader), dbusFd, three, nullptr};
    char* const* argv = version == Version::Two ? argv2 : argv1;
    const int target = version == Version::Two ? kDbusFd : STDIN_FILENO;
    char* const envp[] = {variable.data(), nullptr};
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      if (dup2(pair[1], target) < 0) _exit(120);
      fcntl(target, F_SETFL, fcntl(target, F_GETFL) | O_NONBLOCK);
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(121);
      if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) _exit(122);
      execve(gLoader, argv, envp);
      _exit(123);
    }
    close(pair[1]);
    if (child_ < 0) {
      close(pair[0]);
      return;
    }
    socket_ = pair[0];
    GError* error = nullptr;
    GSocket* socket = g_socket_new_from_fd(pair[0], &error);
    if (socket == nullptr) return;
    GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
    g_object_unref(socket);
    gchar* guid = g_dbus_generate_guid();
    bus_ = g_dbus_connection_new_sync(
        G_IO_STREAM(stream), guid,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_SERVER |
                                          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_ALLOW_ANONYMOUS),
        nullptr, nullptr, &error);
    g_free(guid);
    g_object_unref(stream);
    if (bus_ == nullptr) {
      why_ = error->message;
      g_error_free(error);
    }
  }
  ~Loader() { Finish(); }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // Empty once the loader has authenticated and can pass descriptors.
  std::string Problem() const {
    if (child_ <= 0) return "not started";
    if (bus_ == nullptr) return "no connection: " + why_;
    if ((g_dbus_connection_get_capabilities(bus_) & G_DBUS_CAPABILITY_FLAGS_UNIX_FD_PASSING) == 0)
      return "no descriptor passing";
    return "";
  }

  pid_t Pid() const { return child_; }

  // Hangs up and tells how the loader ended, killing it when it has not within 20 seconds.
  std::string Finish() {
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    if (child_ <= 0) return "not started";
    int status = 0;
    pid_t waited = 0;
    for (int i = 0; i < 2000 && waited == 0; ++i) {
      waited = waitpid(child_, &status, WNOHANG);
      if (waited == 0) usleep(10000);
    }
    if (waited == 0) {
      kill(child_, SIGKILL);
      waitpid(child_, &status, 0);
      child_ = 0;
      return "still running 20 s after the hang-up";
    }
    child_ = 0;
    if (waited <= 0) return "not waited for";
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "exited with " + std::to_string(WEXITSTATUS(status));
  }

  // A call; on failure, the error's D-Bus name and its message.
  GVariant* Call(const char* method, GVariant* arguments, const char* replyType,
                 const std::vector<uint8_t>* file, Error* failure, int* replyFd = nullptr) {
    if (file == nullptr)
      return CallAt(kLoaderPath, kLoaderInterface, method, arguments, replyType, -1, failure,
                    replyFd);
    const Source source(*file, false);
    return CallAt(kLoaderPath, kLoaderInterface, method, arguments, replyType, source.reader,
                  failure, replyFd);
  }

  // A call to any object, passing `fd` (a duplicate) where it is not -1.
  GVariant* CallAt(const char* path, const char* interface, const char* method, GVariant* arguments,
                   const char* replyType, int fd, Error* failure, int* replyFd = nullptr) {
    GUnixFDList* fds = fd >= 0 ? g_unix_fd_list_new_from_array(nullptr, 0) : nullptr;
    if (fds != nullptr) g_unix_fd_list_append(fds, fd, nullptr);
    GUnixFDList* outFds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, nullptr, path, interface, method, arguments, G_VARIANT_TYPE(replyType),
        G_DBUS_CALL_FLAGS_NONE, 20000, fds, &outFds, nullptr, &error);
    if (fds != nullptr) g_object_unref(fds);
    if (reply == nullptr) {
      gchar* name = g_dbus_error_get_remote_error(error);
      g_dbus_error_strip_remote_error(error);
      *failure = {name != nullptr ? name : "", error->message};
      g_free(name);
      g_error_free(error);
    }
    if (outFds != nullptr) {
      if (replyFd != nullptr && g_unix_fd_list_get_length(outFds) == 1)
        *replyFd = g_unix_fd_list_get(outFds, 0, nullptr);
      g_object_unref(outFds);
    }
    return reply;
  }

  GVariant* Init(const std::vector<uint8_t>& file, Error* failure) {
    const Source source(file, false);
    return InitFrom(source.reader, failure);
  }

  // Init with the file on `fd`: (uua{sv}) from glycin 1's protocol, (oa{sv}) from glycin 2's.
  GVariant* InitFrom(int fd, Error* failure) {
    return CallAt(kLoaderPath, kLoaderInterface, "Init", InitArguments(), InitReplyType(), fd,
                  failure);
  }

  static GVariant* InitArguments() {
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
    return g_variant_new("((hsa{sv}))", 0, "image/vnd.wap.wbmp", &details);
  }

  const char* InitReplyType() const { return version_ == Version::Two ? "(oa{sv})" : "(uua{sv})"; }

  // glycin 2's Frame on the image object at `path`, asking for no loop when `loop` is false.
  GVariant* FrameAt(const char* path, Error* failure, int* memfd, bool loop = true) {
    GVariantBuilder request;
    g_variant_builder_init(&request, G_VARIANT_TYPE_VARDICT);
    if (!loop)
      g_variant_builder_add(&request, "{sv}", "loop_animation", g_variant_new_boolean(FALSE));
    return CallAt(path, kImageInterface, "Frame", g_variant_new("(a{sv})", &request),
                  "(uuuuh(tu)a{sv})", -1, failure, memfd);
  }

  // Bytes written to the socket by hand, with `fds` beside the first of them, as no GLib peer
  // writes them; false once the loader has stopped reading (5 s without room) or gone.
  bool Raw(const std::vector<uint8_t>& bytes, const std::vector<int>& fds = {}) {
    std::size_t sent = 0;
    bool withFds = !fds.empty();
    while (sent < bytes.size()) {
      const ssize_t now =
          SendSome(bytes.data() + sent, bytes.size() - sent, withFds ? fds : std::vector<int>{});
      if (now > 0) {
        sent += static_cast<std::size_t>(now);
        withFds = false;
        continue;
      }
      pollfd room{.fd = socket_, .events = POLLOUT, .revents = 0};
      if (now < 0 && errno != EAGAIN) return false;
      if (poll(&room, 1, 5000) != 1 || (room.revents & POLLOUT) == 0) return false;
    }
    return true;
  }

  ssize_t SendSome(const uint8_t* bytes, std::size_t size, const std::vector<int>& fds) {
    iovec chunk{.iov_base = const_cast<uint8_t*>(bytes), .iov_len = size};
    std::vector<char> control(fds.empty() ? 0 : CMSG_SPACE(sizeof(int) * fds.size()));
    msghdr header{};
    header.msg_iov = &chunk;
    header.msg_iovlen = 1;
    if (!fds.empty()) {
      header.msg_control = control.data();
      header.msg_controllen = control.size();
      cmsghdr* item = CMSG_FIRSTHDR(&header);
      item->cmsg_level = SOL_SOCKET;
      item->cmsg_type = SCM_RIGHTS;
      item->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
      std::memcpy(CMSG_DATA(item), fds.data(), sizeof(int) * fds.size());
    }
    return sendmsg(socket_, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  GDBusConnection* Bus() const { return bus_; }
  int Socket() const { return socket_; }

  static constexpr const char* kLoaderPath = "/org/gnome/glycin";
  static constexpr const char* kLoaderInterface = "org.gnome.glycin.Loader";
  static constexpr const char* kImageInterface = "org.gnome.glycin.Image";

  GVariant* Frame(Error* failure, int* memfd) {
    GVariantBuilder request;
    g_variant_builder_init(&request, G_VARIANT_TYPE_VARDICT);
    return Call("Frame", g_variant_new("(a{sv})", &request), "(uuuuh(tu)a{sv})", nullptr, failure,
                memfd);
  }

 private:
  Version version_;
  int socket_ = -1;
  pid_t child_ = 0;
  GDBusConnection* bus_ = nullptr;
  std::string why_;
};

// 13 x 3: the rows' bits chosen so that each row, and the padding after pixel 13, differ.
const std::vector<uint8_t> kImage = {0x00, 0x00, 13, 3, 0xA5, 0xF8, 0x0F, 0x07, 0xFF, 0xF0};
// 9 x 2, another size, for telling two images apart.
const std::vector<uint8_t> kOther = {0x00, 0x00, 9, 2, 0x55, 0x80, 0xAA, 0x00};

// The pixels of a WBMP file with one-byte integers, as W and B.
std::string Expected(const std::vector<uint8_t>& file) {
  const uint32_t width = file[2], height = file[3], stride = (width + 7) / 8;
  std::string pixels;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      pixels += (file[4 + y * stride + x / 8] & (0x80 >> (x % 8))) != 0 ? 'W' : 'B';
  return pixels;
}

// The gray pixels of a frame's memfd as W, B or ?, after sealing it as glycin does (which fails
// while the loader still has it mapped for writing); closes the memfd.
std::string SealedPixels(int memfd, uint32_t width, uint32_t height) {
  if (memfd < 0) return "no memfd";
  std::string got;
  const std::size_t size = std::size_t{width} * height;
  struct stat about {};
  if (fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0) {
    got = std::string("cannot seal: ") + strerror(errno);
  } else if (fstat(memfd, &about) != 0 || static_cast<std::size_t>(about.st_size) != size) {
    got = "size " + std::to_string(about.st_size);
  } else {
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, memfd, 0);
    if (mapped == MAP_FAILED) {
      got = "cannot map";
    } else {
      const auto* pixels = static_cast<const uint8_t*>(mapped);
      for (std::size_t i = 0; i < size; ++i)
        got += pixels[i] == 255 ? 'W' : pixels[i] == 0 ? 'B' : '?';
      munmap(mapped, size);
    }
  }
  close(memfd);
  return got;
}

TEST(GlycinLoader, InitAndFrameGiveTheImageInSealableGray) {
  Loader loader;
  ASSERT_EQ(loader.Problem(), "");
  Error failure;
  GVariant* info = loader.Init(kImage, &failure);
  ASSERT_NE(info, nullptr) << failure.name << ": " << failure.message;
  uint32_t width = 0, height = 0;
  GVariant* details = nullptr;
  g_variant_get(info, "(uu@a{sv})", &width, &height, &details);
  EXPECT_EQ(width, 13u);
  EXPECT_EQ(height, 3u);
  const gchar* format = nullptr;
  EXPECT_TRUE(g_variant_lookup(details, "format_name", "&s", &format));
  EXPECT_STREQ(format, "WBMP");
  gboolean applied = TRUE;
  EXPECT_TRUE(g_variant_lookup(details, "transformations_applied", "b", &applied));
  g_variant_unref(details);
  g_variant_unref(info);

  int memfd = -1;
  GVariant* frame = loader.Frame(&failure, &memfd);
  ASSERT_NE(frame, nullptr) << failure.name << ": " << failure.message;
  uint32_t stride = 0, memoryFormat = 0, delayNanos = 1;
  int32_t index = -1;
  uint64_t delaySeconds = 1;
  g_variant_get(frame, "(uuuuh(tu)@a{sv})", &width, &height, &stride, &memoryFormat, &index,
                &delaySeconds, &delayNanos, nullptr);
  g_variant_unref(frame);
  EXPECT_EQ(width, 13u);
  EXPECT_EQ(height, 3u);
  EXPECT_EQ(stride, 13u);
  EXPECT_EQ(memoryFormat, 19u);  // G8
  EXPECT_EQ(index, 0);
  EXPECT_EQ(delaySeconds, 0u);
  EXPECT_EQ(delayNanos, 0u);
  EXPECT_EQ(SealedPixels(memfd, 13, 3), Expected(kImage));
  EXPECT_EQ(loader.Finish(), "exited with 0");
}

// The message of the row called `name` of tests/refusal_cases.tsv, where the refusals' words are
// spelled.
std::string RefusalMessage(const std::string& name) {
  std::ifstream table(ZN_REFUSAL_CASES);
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    if (fields.size() == 6 && fields[0] == name) return fields[4];
  }
  ADD_FAILURE() << ZN_REFUSAL_CASES << " has no row " << name;
  return "";
}

TEST(GlycinLoader, FailuresComeAsGlycinErrorsWithOurWords) {
  struct Case {
    std::vector<uint8_t> file;
    bool failsAtInit;
    const char* name;
    std::string message;
  };
  const Case cases[] = {
      {{0x01, 0x00, 8, 1, 0xFF},
       true,
       "org.gnome.glycin.Error.UnsupportedImageFormat",
       RefusalMessage("type 1")},
      {{0x00, 0x00, 0x80},
       true,
       "org.gnome.glycin.Error.LoadingError",
       RefusalMessage("cut inside the width")},
      {{0x00, 0x00, 9, 4, 0xFF, 0x80, 0x00},
       false,
       "org.gnome.glycin.Error.LoadingError",
       "truncated: the file ends in row 2 of 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Loader loader;
    ASSERT_EQ(loader.Problem(), "");
    Error failure;
    GVariant* info = loader.Init(c.file, &failure);
    if (c.failsAtInit) {
      EXPECT_EQ(info, nullptr);
    } else {
      ASSERT_NE(info, nullptr) << failure.message;
      g_variant_unref(info);
      int memfd = -1;
      EXPECT_EQ(loader.Frame(&failure, &memfd), nullptr);
      EXPECT_EQ(memfd, -1);
    }
    EXPECT_EQ(failure.name, c.name);
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(loader.Finish(), "exited with 0");
  }
}

TEST(GlycinLoader, UnknownMethodsAreRefusedAndServingGoesOn) {
  Loader loader;
  ASSERT_EQ(loader.Problem(), "");
  Error failure;
  EXPECT_EQ(loader.Call("Apply", g_variant_new("()"), "()", nullptr, &failure), nullptr);
  EXPECT_EQ(failure.name, "org.freedesktop.DBus.Error.UnknownMethod");
  GVariant* info = loader.Init(kImage, &failure);
  ASSERT_NE(info, nullptr) << failure.message;
  g_variant_unref(info);
  EXPECT_EQ(loader.Finish(), "exited with 0");
}

TEST(GlycinLoader, LeavesWhenThePeerGoesBeforeAnyCall) {
  Loader loader;
  ASSERT_EQ(loader.Problem(), "");
  EXPECT_EQ(loader.Finish(), "exited with 0");
}

// glycin 2's Init: the image's object path and its size, or an empty path with `failure` set.
std::string Init2(Loader& loader, int fd, Error* failure, uint32_t* width = nullptr,
                  uint32_t* height = nullptr) {
  GVariant* reply = loader.InitFrom(fd, failure);
  if (reply == nullptr) return "";
  const gchar* path = nullptr;
  GVariant* details = nullptr;
  g_variant_get(reply, "(&o@a{sv})", &path, &details);
  std::string result = path;
  uint32_t w = 0, h = 0;
  gboolean ignoreExif = TRUE;
  const gchar* format = nullptr;
  if (!g_variant_lookup(details, "width", "u", &w) ||
      !g_variant_lookup(details, "height", "u", &h) ||
      !g_variant_lookup(details, "info_format_name", "&s", &format) ||
      std::strcmp(format, "WBMP") != 0 ||
      !g_variant_lookup(details, "transformation_ignore_exif", "b", &ignoreExif) || ignoreExif)
    result = "details lack width, height, WBMP or transformation_ignore_exif false";
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  g_variant_unref(details);
  g_variant_unref(reply);
  return result;
}

// glycin 2's Frame at `path`: the pixels as W and B, or the error's name.
std::string Frame2(Loader& loader, const std::string& path, bool loop = true) {
  Error failure;
  int memfd = -1;
  GVariant* frame = loader.FrameAt(path.c_str(), &failure, &memfd, loop);
  if (frame == nullptr) return failure.name;
  uint32_t width = 0, height = 0, stride = 0, format = 0;
  GVariant* details = nullptr;
  g_variant_get(frame, "(uuuuh(tu)@a{sv})", &width, &height, &stride, &format, nullptr, nullptr,
                nullptr, &details);
  guint8 depth = 0;
  gboolean gray = FALSE;
  const bool described = g_variant_lookup(details, "info_bit_depth", "y", &depth) &&
                         g_variant_lookup(details, "info_grayscale", "b", &gray) && depth == 1 &&
                         gray;
  g_variant_unref(details);
  g_variant_unref(frame);
  if (!described || stride != width || format != 19) {
    if (memfd >= 0) close(memfd);
    return "not a 1-bit gray G8 frame";
  }
  return SealedPixels(memfd, width, height);
}

TEST(GlycinLoader2, InitGivesAnImageObjectWhoseFrameIsTheImage) {
  Loader loader(Version::Two);
  ASSERT_EQ(loader.Problem(), "");
  const Source source(kImage, false);
  Error failure;
  uint32_t width = 0, height = 0;
  const std::string path = Init2(loader, source.reader, &failure, &width, &height);
  EXPECT_EQ(path, "/org/gnome/glycin/image/0") << failure.name << ": " << failure.message;
  EXPECT_EQ(width, 13u);
  EXPECT_EQ(height, 3u);
  EXPECT_EQ(Frame2(loader, path), Expected(kImage));
  // A still image: no next frame unless the client asks to loop, then the same one again.
  EXPECT_EQ(Frame2(loader, path, false), "org.gnome.glycin.Error.NoMoreFrames");
  EXPECT_EQ(Frame2(loader, path), Expected(kImage));
  GVariant* done = loader.CallAt(path.c_str(), Loader::kImageInterface, "Done", g_variant_new("()"),
                                 "()", -1, &failure);
  ASSERT_NE(done, nullptr) << failure.name << ": " << failure.message;
  g_variant_unref(done);
  EXPECT_EQ(Frame2(loader, path), "org.freedesktop.DBus.Error.UnknownMethod");
  EXPECT_EQ(loader.Finish(), "exited with 0");
}

TEST(GlycinLoader2, FailuresComeAtInitWithOurWords) {
  Loader loader(Version::Two);
  ASSERT_EQ(loader.Problem(), "");
  // Cut in row 2: glycin 2 stops sending the file once Init is answered, so Init reads it all.
  const Source source({0x00, 0x00, 9, 4, 0xFF, 0x80, 0x00}, false);
  Error failure;
  EXPECT_EQ(Init2(loader, source.reader, &failure), "");
  EXPECT_EQ(failure.name, "org.gnome.glycin.Error.LoadingError");
  EXPECT_EQ(failure.message, "truncated: the file ends in row 2 of 4");
  EXPECT_EQ(Frame2(loader, "/org/gnome/glycin/image/0"),
            "org.freedesktop.DBus.Error.UnknownMethod");
  EXPECT_EQ(loader.Finish(), "exited with 0");
}

std::vector<uint8_t> CallBytes(const char* member, GVariant* body, uint32_t serial,
                               bool namesFd = false, bool noReply = false);

// Bytes written to a socket that its peer has not read yet.
int Unread(int socket) {
  int bytes = -1;
  return ioctl(socket, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

// Whether `condition` comes true within 10 seconds.
bool Within(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    usleep(10000);
  }
  return false;
}

// Pooled loaders get Inits at once: while the first image's source stalls, the second Init
// waits queued, and each gets an image of its own.
TEST(GlycinLoader2, InitsSentTogetherEachGetTheirImage) {
  Loader loader(Version::Two);
  ASSERT_EQ(loader.Problem(), "");
  Source first(std::vector<uint8_t>(kImage.begin(), kImage.begin() + 6), true);
  const Source second(kOther, false);
  Error firstFailure, secondFailure;
  std::string firstPath, secondPath;
  std::thread one([&] { firstPath = Init2(loader, first.reader, &firstFailure); });
  // The loader has taken the first source's bytes and waits for more...
  EXPECT_TRUE(Within([&] { return Unread(first.writer) == 0; }));
  // A call naming no descriptor queued just before the second Init: read at once with it, the
  // second Init's descriptor is still the second Init's.
  const std::vector<uint8_t> ping = CallBytes("Ping", g_variant_new("()"), 1000, false, true);
  ASSERT_TRUE(loader.Raw(ping));
  std::thread two([&] { secondPath = Init2(loader, second.reader, &secondFailure); });
  // ...while the second Init waits unread on the connection.
  EXPECT_TRUE(Within([&] { return Unread(loader.Socket()) > static_cast<int>(ping.size()); }));
  const std::vector<uint8_t> rest(kImage.begin() + 6, kImage.end());
  ASSERT_EQ(write(first.writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  first.Close();
  one.join();
  two.join();
  ASSERT_EQ(firstPath, "/org/gnome/glycin/image/0") << firstFailure.message;
  ASSERT_EQ(secondPath, "/org/gnome/glycin/image/1") << secondFailure.message;
  EXPECT_EQ(Frame2(loader, secondPath), Expected(kOther));
  EXPECT_EQ(Frame2(loader, firstPath), Expected(kImage));
  EXPECT_EQ(loader.Finish(), "exited with 0");
}

// A method call as bytes, with the serial given, its header naming one descriptor where
// `namesFd` (none goes with the bytes: Loader::Raw sends those).
std::vector<uint8_t> CallBytes(const char* member, GVariant* body, uint32_t serial, bool namesFd,
                               bool noReply) {
  GDBusMessage* call = g_dbus_message_new_method_call(nullptr, "/org/gnome/glycin",
                                                      "org.gnome.glycin.Loader", member);
  if (body != nullptr) g_dbus_message_set_body(call, body);
  if (namesFd) {
    GUnixFDList* list = g_unix_fd_list_new_from_array(nullptr, 0);
    g_unix_fd_list_append(list, STDERR_FILENO, nullptr);
    g_dbus_message_set_unix_fd_list(call, list);
    g_object_unref(list);
  }
  if (noReply) g_dbus_message_set_flags(call, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  g_dbus_message_set_serial(call, serial == 0 ? 1 : serial);
  gsize size = 0;
  guchar* blob =
      g_dbus_message_to_blob(call, &size, G_DBUS_CAPABILITY_FLAGS_UNIX_FD_PASSING, nullptr);
  g_object_unref(call);
  std::vector<uint8_t> bytes(blob, blob + size);
  g_free(blob);
  // The serial, little-endian at offset 8: GLib writes none of 0 itself.
  if (serial == 0) std::memset(bytes.data() + 8, 0, 4);
  return bytes;
}

// The error replies the peer's connection received that answer no call of its own.
struct ErrorWatch {
  GMutex lock;
  std::vector<std::string> seen;  // "REPLY_SERIAL NAME"
  static GDBusMessage* Filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer self) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_ERROR) {
      auto* watch = static_cast<ErrorWatch*>(self);
      g_mutex_lock(&watch->lock);
      watch->seen.push_back(std::to_string(g_dbus_message_get_reply_serial(message)) + " " +
                            g_dbus_message_get_error_name(message));
      g_mutex_unlock(&watch->lock);
    }
    return message;
  }
  std::vector<std::string> Seen() {
    g_mutex_lock(&lock);
    std::vector<std::string> copy = seen;
    g_mutex_unlock(&lock);
    return copy;
  }
};

// D-Bus gives no call the serial 0; GLib's parser lets one through, and GLib's error reply to it
// is null. Under the sandbox's filter a GLib message alone would kill the loader (its default
// log writer queries the socket). Refused with an error reply, and serving goes on.
TEST(GlycinLoader, ACallWithSerialZeroIsRefusedAndServingGoesOn) {
  for (const Version version : {Version::One, Version::Two}) {
    SCOPED_TRACE(version == Version::Two ? "glycin 2" : "glycin 1");
    Loader loader(version);
    ASSERT_EQ(loader.Problem(), "");
    ErrorWatch watch;
    g_mutex_init(&watch.lock);
    const guint filter =
        g_dbus_connection_add_filter(loader.Bus(), &ErrorWatch::Filter, &watch, nullptr);
    ASSERT_TRUE(loader.Raw(CallBytes("Init", Loader::InitArguments(), 0)));
    Error failure;
    GVariant* info = loader.Init(kImage, &failure);
    EXPECT_NE(info, nullptr) << failure.name << ": " << failure.message;
    if (info != nullptr) g_variant_unref(info);
    EXPECT_EQ(watch.Seen(), std::vector<std::string>{"0 org.freedesktop.DBus.Error.InvalidArgs"});
    g_dbus_connection_remove_filter(loader.Bus(), filter);
    EXPECT_EQ(loader.Finish(), "exited with 0");
    g_mutex_clear(&watch.lock);
  }
}

// The loader's address space now, from /proc.
uint64_t AddressSpace(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// A message longer than the memory the loader may have, or than D-Bus allows: the loader says
// so and leaves, rather than dying of an uncaught allocation failure.
TEST(GlycinLoader, AMessageLargerThanMemoryEndsTheConnectionCleanly) {
  struct Case {
    uint32_t bodyBytes;
    std::size_t sent;
  };
  // 100 MiB announced, 40 MiB sent, with 32 MiB to spare; then 1 GiB, more than D-Bus allows.
  for (const Case c : {Case{100u << 20, 40u << 20}, Case{1u << 30, 1u << 20}}) {
    SCOPED_TRACE(c.bodyBytes);
    Loader loader;
    ASSERT_EQ(loader.Problem(), "");
    const uint64_t now = AddressSpace(loader.Pid());
    ASSERT_GT(now, 0u);
    const rlimit limit{now + (32u << 20), now + (32u << 20)};
    ASSERT_EQ(prlimit(loader.Pid(), RLIMIT_AS, &limit, nullptr), 0) << strerror(errno);
    // The fixed header: little-endian, a method call, version 1, the body's length, serial 7, no
    // header fields; then the body's bytes, as far as the loader takes them.
    std::vector<uint8_t> bytes = {'l', 1, 0, 1, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(bytes.data() + 4, &c.bodyBytes, 4);
    ASSERT_TRUE(loader.Raw(bytes));
    const std::vector<uint8_t> mebibyte(1u << 20, 0);
    for (std::size_t sent = 0; sent < c.sent; sent += mebibyte.size())
      if (!loader.Raw(mebibyte)) break;
    EXPECT_EQ(loader.Finish(), "exited with 1");
  }
}

// A source that never ends holds the loader only while its client is there.
TEST(GlycinLoader, AStalledSourceGivesWayWhenTheClientHangsUp) {
  for (const Version version : {Version::One, Version::Two}) {
    SCOPED_TRACE(version == Version::Two ? "glycin 2" : "glycin 1");
    Loader loader(version);
    ASSERT_EQ(loader.Problem(), "");
    Source stalled(std::vector<uint8_t>(kImage.begin(), kImage.begin() + 2), true);
    // Written by hand, so that it is on its way when the client goes.
    ASSERT_TRUE(loader.Raw(CallBytes("Init", Loader::InitArguments(), 5, true), {stalled.reader}));
    usleep(200000);
    EXPECT_EQ(loader.Finish(), "exited with 1");
  }
}

// Whether the other end of `writer`'s socket is closed.
bool PeerClosed(int writer) {
  pollfd about{.fd = writer, .events = POLLOUT, .revents = 0};
  return poll(&about, 1, 0) == 1 && (about.revents & (POLLHUP | POLLERR)) != 0;
}

// A descriptor is the message's it came with: one sent with a message that names none is closed
// at once, and a later message that names one but comes without it cannot have it.
TEST(GlycinLoader, DescriptorsBelongToTheMessageTheyCameWith) {
  for (const Version version : {Version::One, Version::Two}) {
    SCOPED_TRACE(version == Version::Two ? "glycin 2" : "glycin 1");
    Loader loader(version);
    ASSERT_EQ(loader.Problem(), "");
    // A whole, valid file behind the stray: taken for the later Init, it would load.
    Source stray(kImage, true);
    ASSERT_TRUE(
        loader.Raw(CallBytes("Ping", g_variant_new("()"), 1000, false, true), {stray.reader}));
    close(stray.reader);
    stray.reader = -1;
    Error failure;
    GVariant* info = loader.Init(kOther, &failure);
    ASSERT_NE(info, nullptr) << failure.name << ": " << failure.message;
    // The Init's own file, 9 pixels wide, not the stray's 13.
    uint32_t width = 0;
    if (version == Version::Two) {
      GVariant* details = g_variant_get_child_value(info, 1);
      g_variant_lookup(details, "width", "u", &width);
      g_variant_unref(details);
    } else {
      g_variant_get_child(info, 0, "u", &width);
    }
    g_variant_unref(info);
    EXPECT_EQ(width, 9u);
    EXPECT_TRUE(PeerClosed(stray.writer));
    // Named, not sent: the loader leaves rather than take another.
    Source spare(kImage, false);
    ASSERT_TRUE(
        loader.Raw(CallBytes("Ping", g_variant_new("()"), 1001, false, true), {spare.reader}));
    ASSERT_TRUE(loader.Raw(CallBytes("Init", Loader::InitArguments(), 1002, true)));
    EXPECT_EQ(loader.Finish(), "exited with 1");
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: glycin_loader_peer_tests LOADER MODULE\n");
    return 2;
  }
  gLoader = argv[1];
  gModule = argv[2];
  return RUN_ALL_TESTS();
}
