// The build tree's glycin-wbmp driven as glycin drives it, with GLib's own D-Bus implementation
// as the peer: a server connection over a socket pair on the loader's standard input, anonymous
// authentication, descriptors passed both ways. The loader runs under the system call filter of
// glycin 1.2's sandbox (default: SIGSYS), so that a forbidden call anywhere in its life, its
// leaving included, shows as the signal it died of. (Under glycin itself that stays hidden:
// glycin kills the sandbox once it has its answer.)
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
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

// One loader process, under the filter, with a GDBus server connection on its standard input.
class Loader {
 public:
  Loader() {
    std::vector<sock_filter> program = FilterProgram();
    if (program.empty()) return;
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    std::string variable = std::string("ZNWBMP_MODULE=") + gModule;
    char* const argv[] = {const_cast<char*>(gLoader), nullptr};
    char* const envp[] = {variable.data(), nullptr};
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      if (dup2(pair[1], STDIN_FILENO) < 0) _exit(120);
      fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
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

  // Hangs up and tells how the loader ended.
  std::string Finish() {
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    if (child_ <= 0) return "not started";
    int status = 0;
    const pid_t waited = waitpid(child_, &status, 0);
    child_ = 0;
    if (waited <= 0) return "not waited for";
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "exited with " + std::to_string(WEXITSTATUS(status));
  }

  // A call; on failure, the error's D-Bus name and its message.
  GVariant* Call(const char* method, GVariant* arguments, const char* replyType,
                 const std::vector<uint8_t>* file, Error* failure, int* replyFd = nullptr) {
    GUnixFDList* fds = nullptr;
    if (file != nullptr) {
      // The file streams from a socket to its end, as glycin sends it; these are small enough
      // to be written whole before the call.
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
      const bool written =
          write(pair[0], file->data(), file->size()) == static_cast<ssize_t>(file->size());
      close(pair[0]);
      if (!written) {
        close(pair[1]);
        return nullptr;
      }
      fds = g_unix_fd_list_new_from_array(&pair[1], 1);
    }
    GUnixFDList* outFds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, nullptr, "/org/gnome/glycin", "org.gnome.glycin.Loader", method, arguments,
        G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 20000, fds, &outFds, nullptr, &error);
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
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
    return Call("Init", g_variant_new("((hsa{sv}))", 0, "image/vnd.wap.wbmp", &details),
                "(uua{sv})", &file, failure);
  }

  GVariant* Frame(Error* failure, int* memfd) {
    GVariantBuilder request;
    g_variant_builder_init(&request, G_VARIANT_TYPE_VARDICT);
    return Call("Frame", g_variant_new("(a{sv})", &request), "(uuuuh(tu)a{sv})", nullptr, failure,
                memfd);
  }

 private:
  pid_t child_ = 0;
  GDBusConnection* bus_ = nullptr;
  std::string why_;
};

// 13 x 3: the rows' bits chosen so that each row, and the padding after pixel 13, differ.
const std::vector<uint8_t> kImage = {0x00, 0x00, 13, 3, 0xA5, 0xF8, 0x0F, 0x07, 0xFF, 0xF0};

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
  ASSERT_GE(memfd, 0);
  // glycin seals the buffer: that fails while the loader still has it mapped for writing.
  EXPECT_EQ(fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE), 0)
      << strerror(errno);
  struct stat about {};
  ASSERT_EQ(fstat(memfd, &about), 0);
  ASSERT_EQ(about.st_size, 39);
  const auto* pixels =
      static_cast<const uint8_t*>(mmap(nullptr, 39, PROT_READ, MAP_SHARED, memfd, 0));
  ASSERT_NE(pixels, MAP_FAILED);
  std::string got, expected;
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 13; ++x) {
      got += pixels[y * 13 + x] == 255 ? 'W' : pixels[y * 13 + x] == 0 ? 'B' : '?';
      expected += (kImage[4 + y * 2 + x / 8] & (0x80 >> (x % 8))) != 0 ? 'W' : 'B';
    }
  EXPECT_EQ(got, expected);
  munmap(const_cast<uint8_t*>(pixels), 39);
  close(memfd);
  EXPECT_EQ(loader.Finish(), "exited with 0");
}

TEST(GlycinLoader, FailuresComeAsGlycinErrorsWithOurWords) {
  struct Case {
    std::vector<uint8_t> file;
    bool failsAtInit;
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {{0x01, 0x00, 8, 1, 0xFF},
       true,
       "org.gnome.glycin.Error.UnsupportedImageFormat",
       "not a WBMP image this module accepts (type 1; only type 0 is read)"},
      {{0x00, 0x00, 0x80},
       true,
       "org.gnome.glycin.Error.LoadingError",
       "not a WBMP image this module accepts (the file ends inside its header)"},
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
