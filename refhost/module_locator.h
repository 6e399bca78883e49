// Which module file a host of this project loads when it is not told: the one rule shared by
// znhost, the desktop loader and the Python binding.
#pragma once

#include <string>

namespace refhost {

// The environment variable that names the module file to load, for tests in a build tree and
// for users who keep the module elsewhere.
inline constexpr const char* kModuleVariable = "ZNWBMP_MODULE";

// The module named by ZNWBMP_MODULE (read only when the process runs with its own privileges:
// the loader runs inside every GTK program), else the installed module whose path was fixed
// when the project was configured.
std::string LocateModule();

// The installed module's path, as configured.
const char* InstalledModulePath();

}  // namespace refhost
