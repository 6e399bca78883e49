// glycin-wbmp: glycin's loader for WBMP, one more host of the module. glycin starts it with the
// connection on standard input and a cleared environment inside its sandbox, whose system call
// filter kills on exit_group: the loader leaves through the exit system call, which ends its
// one thread and so the process.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "peer_connection.h"
#include "protocol_1.h"
#include "refhost/module.h"
#include "refhost/module_locator.h"
#include "wbmp_image.h"

namespace {

int Run() {
  // Only the variable and the configured path: the sandbox shows no /proc to find the loader by.
  const refhost::Module module(refhost::LocateModule(refhost::HostAnchor{}));
  glycin_loader::WbmpImage image(module);
  glycin_loader::PeerConnection connection(STDIN_FILENO);
  std::string why;
  if (!connection.Authenticate()) {
    why = connection.Error();
  } else if (glycin_loader::Serve(connection, glycin_loader::Protocol1(image), &why)) {
    return 0;
  }
  std::fprintf(stderr, "glycin-wbmp: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main() {
  const int code = Run();
  syscall(SYS_exit, code);
  return code;
}
