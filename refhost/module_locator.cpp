/*
 * Chooses the module path: the environment variable's value if set, otherwise the path built in.
 */
#include "module_locator.h"

#include <cstdlib>

namespace refhost {

const char* InstalledModulePath() {
  return ZN_INSTALLED_MODULE;
}

std::string LocateModule() {
#if defined(__GLIBC__)
  const char* named = secure_getenv(kModuleVariable);
#else
  const char* named = std::getenv(kModuleVariable);
#endif
  // An empty value counts as unset.
  if (named != nullptr && *named != '\0') return named;
  return InstalledModulePath();
}

}  // namespace refhost
