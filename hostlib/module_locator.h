// Which module file a host of this project loads when it is not told: the one rule shared by
// znhost, the desktop loader and the Python binding.
#pragma once

#include <string>
#include <vector>

namespace hostlib {

// The environment variable that names the module file to load, for tests in a build tree and
// for users who keep the module elsewhere.
inline constexpr const char* kModuleVariable = "ZNWBMP_MODULE";

// Where a host's own file lies and where, relative to that folder, a module may lie beside it.
struct HostAnchor {
  std::string folder;                 // absolute, ending in '/'; empty when it cannot be known
  std::vector<std::string> relative;  // folders relative to `folder`; "" is the folder itself
};

// The running executable's folder (through /proc/self/exe; no guess from the current folder).
HostAnchor ExecutableAnchor(std::vector<std::string> relative);
// The folder of the shared object this code is linked into (the desktop loader, the Python
// extension), through dladdr.
HostAnchor LibraryAnchor(std::vector<std::string> relative);

struct ModuleSearch {
  std::string path;                 // the file to load; empty when no place holds one
  bool fromVariable = false;        // `path` is what ZNWBMP_MODULE names, whatever is there
  std::vector<std::string> looked;  // every place looked at, in order
};

// ZNWBMP_MODULE when it is set (read only when the process runs with its own privileges: the
// loader runs inside every GTK program); else the first regular file named like the module in
// the anchor's places; else the module installed at the path fixed when the project was
// configured.
ModuleSearch SearchModule(const HostAnchor& anchor);

// The path SearchModule found, or the configured one when nothing was found, for the loader to
// report.
std::string LocateModule(const HostAnchor& anchor);

// "cannot find the module: it is not at A, B or C, and ZNWBMP_MODULE is not set", for a search
// that found nothing.
std::string ModuleNotFoundMessage(const ModuleSearch& search);

// The installed module's path, as configured.
const char* InstalledModulePath();

}  // namespace hostlib
