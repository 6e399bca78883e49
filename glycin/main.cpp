// glycin-wbmp: glycin's loader for WBMP, one more host of the module, for glycin 1 and 2 alike.
// glycin 2 starts it as `glycin-wbmp --dbus-fd N`, the connection on descriptor N; glycin 1
// with no argument, the connection on standard input. Either runs it inside its sandbox with a
// cleared environment and a system call filter that kills on calls a loader has no need of:
// exit_group among them, so the loader leaves through the exit system call, which ends its one
// thread and so the process; and the socket queries of GLib's default log writer, so GLib's
// messages go to standard error through a writer of our own.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostlib/module.h"
#include "hostlib/module_locator.h"
#include "peer_connection.h"
#include "protocol_1.h"
#include "protocol_2.h"
#include "wbmp_image.h"

namespace {

GLogWriterOutput WriteToStandardError(GLogLevelFlags level, const GLogField* fields, gsize count,
                                      gpointer) {
  gchar* line = g_log_writer_format_fields(level, fields, count, FALSE);
  std::string text = std::string(line != nullptr ? line : "") + "\n";
  g_free(line);
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = write(STDERR_FILENO, at, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return G_LOG_WRITER_UNHANDLED;
    at += written;
    left -= static_cast<std::size_t>(written);
  }
  return G_LOG_WRITER_HANDLED;
}

// The connection's descriptor: N of `--dbus-fd N` (glycin 2), else standard input (glycin 1),
// or -1 with `why` set for any other command line.
int ConnectionFd(int argc, char** argv, bool* version2, std::string* why) {
  *version2 = false;
  if (argc == 1) return STDIN_FILENO;
  if (argc == 3 && std::strcmp(argv[1], "--dbus-fd") == 0) {
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(argv[2], &end, 10);
    if (errno == 0 && end != argv[2] && *end == '\0' && fd >= 0 && fd <= 65535) {
      *version2 = true;
      return static_cast<int>(fd);
    }
    *why = std::string("not a descriptor: ") + argv[2];
    return -1;
  }
  *why = "usage: glycin-wbmp [--dbus-fd N]";
  return -1;
}

int Run(int argc, char** argv) {
  std::string why;
  bool version2 = false;
  const int socket = ConnectionFd(argc, argv, &version2, &why);
  if (socket < 0) {
    std::fprintf(stderr, "glycin-wbmp: %s\n", why.c_str());
    return 2;
  }
  // Only the variable and the configured path: the sandbox shows no /proc to find the loader by.
  const hostlib::Module module(hostlib::LocateModule(hostlib::HostAnchor{}));
  glycin_loader::PeerConnection connection(socket);
  if (!connection.Authenticate()) {
    why = connection.Error();
  } else if (version2) {
    if (glycin_loader::Serve(connection, glycin_loader::Protocol2(module, socket), &why)) return 0;
  } else {
    glycin_loader::WbmpImage image(module, socket);
    if (glycin_loader::Serve(connection, glycin_loader::Protocol1(image), &why)) return 0;
  }
  std::fprintf(stderr, "glycin-wbmp: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  g_log_set_writer_func(WriteToStandardError, nullptr, nullptr);
  const int code = Run(argc, argv);
  syscall(SYS_exit, code);
  return code;
}
