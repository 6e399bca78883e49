/*
 * Decides which module file to load by trying places in a fixed order. A host first makes an
 * anchor, the folder of its executable or of the library holding this code, and passes it to
 * SearchModule. That takes the environment variable's file if one is named, else the first regular
 * file among the anchor's places and the configured path. The result also lists the places tried,
 * from which ModuleNotFoundMessage writes its text.
 */
#include "module_locator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "module.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace hostlib {

namespace {

std::string FolderOf(const std::string& file) {
  const std::size_t slash = file.find_last_of("/\\");
  // The slash is kept, so a file name can be appended directly. A name without one gives an empty
  // folder, which the anchors treat as unknown.
  return slash == std::string::npos ? "" : file.substr(0, slash + 1);
}

bool Absolute(const std::string& path) {
#ifdef _WIN32
  return path.size() > 2 && path[1] == ':';
#else
  return !path.empty() && path[0] == '/';
#endif
}

// "/a/bin/" + "../lib/znwbmp" is "/a/lib/znwbmp/": the folder comes resolved, so taking ".."
// back over its own components is what the system would do.
std::string Join(const std::string& folder, const std::string& relative) {
  std::vector<std::string> parts;
  auto add = [&parts](const std::string& path) {
    std::size_t start = 0;
    // The bound includes the end of the path, where the last pass finds an empty part and drops
    // it. Doubled and trailing slashes vanish the same way, so an empty `relative` adds nothing
    // and gives the folder itself.
    while (start <= path.size()) {
      std::size_t end = path.find_first_of("/\\", start);
      if (end == std::string::npos) end = path.size();
      const std::string part = path.substr(start, end - start);
      if (part == "..") {
        // At the root there is nothing to take back, and ".." stays at the root as it does for the
        // system.
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
  };
  add(folder);
  add(relative);
  std::string joined;
#ifdef _WIN32
  for (const std::string& part : parts) joined += part + "\\";
#else
  // Each part brings its own leading slash and one more closes the path, so no parts at all give
  // "/".
  for (const std::string& part : parts) joined += "/" + part;
  joined += "/";
#endif
  return joined;
}

bool RegularFile(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a link to a regular file counts as one.
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

const char* InstalledModulePath() {
  return ZN_INSTALLED_MODULE;
}

HostAnchor ExecutableAnchor(std::vector<std::string> relative) {
  HostAnchor anchor{"", std::move(relative)};
#ifdef _WIN32
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A length of MAX_PATH means the name was cut off, and the folder is then left unknown.
  if (length > 0 && length < MAX_PATH) anchor.folder = FolderOf(std::string(path, length));
#else
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) anchor.folder = FolderOf(std::string(path, static_cast<std::size_t>(length)));
#endif
  // An empty folder makes SearchModule skip the places beside the host and go on to the configured
  // path.
  if (!Absolute(anchor.folder)) anchor.folder.clear();
  return anchor;
}

HostAnchor LibraryAnchor(std::vector<std::string> relative) {
  HostAnchor anchor{"", std::move(relative)};
  // Any address of this code lies in the object hostlib was linked into.
  const void* here = reinterpret_cast<const void*>(&LibraryAnchor);
#ifdef _WIN32
  HMODULE self = nullptr;
  char path[MAX_PATH];
  // The address flag makes the call take `here` as a location in the code and not as a name. The
  // refcount flag leaves the library's count untouched, so no FreeLibrary is due.
  if (GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(here), &self)) {
    const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) anchor.folder = FolderOf(std::string(path, length));
  }
#else
  Dl_info info{};
  // A name that is not absolute was relative to a current folder that may have changed since.
  if (dladdr(here, &info) != 0 && info.dli_fname != nullptr && Absolute(info.dli_fname)) {
    char resolved[PATH_MAX];
    // Links are resolved before Join works on the text. If /usr/lib/x.so links to /opt/z/x.so, the
    // folder is /opt/z/ and ".." leads to /opt.
    if (realpath(info.dli_fname, resolved) != nullptr) anchor.folder = FolderOf(resolved);
  }
#endif
  if (!Absolute(anchor.folder)) anchor.folder.clear();
  return anchor;
}

ModuleSearch SearchModule(const HostAnchor& anchor) {
  ModuleSearch search;
#if defined(__GLIBC__)
  const char* named = secure_getenv(kModuleVariable);
#else
  const char* named = std::getenv(kModuleVariable);
#endif
  // A variable set to nothing counts as unset. Any other value ends the search here, without a
  // look at the file and with no fallback to the other places.
  if (named != nullptr && *named != '\0') {
    search.fromVariable = true;
    search.looked.push_back(LoadablePath(named));
    search.path = search.looked.back();  // loaded, or refused with the reason, as named
    return search;
  }
  std::vector<std::string> places;
  if (!anchor.folder.empty())
    for (const std::string& relative : anchor.relative)
      places.push_back(Join(anchor.folder, relative) + ModuleFileName());
  // This place is added whatever the anchor holds, so `looked` has at least one entry when the
  // search ends.
  places.push_back(InstalledModulePath());
  for (const std::string& place : places) {
    // Installed at the configured prefix, the place beside the host is the configured one.
    if (std::find(search.looked.begin(), search.looked.end(), place) != search.looked.end())
      continue;
    // Noted before the test, so the list holds the places that failed as well as the one that was
    // found.
    search.looked.push_back(place);
    if (RegularFile(place)) {
      search.path = place;
      break;
    }
  }
  return search;
}

std::string LocateModule(const HostAnchor& anchor) {
  const ModuleSearch search = SearchModule(anchor);
  // Taking the last entry relies on `looked` never being empty, which SearchModule ensures on both
  // of its ways out.
  return search.path.empty() ? search.looked.back() : search.path;
}

std::string ModuleNotFoundMessage(const ModuleSearch& search) {
  std::string places;
  for (std::size_t i = 0; i < search.looked.size(); ++i) {
    // The last place is joined with "or" and the earlier ones with commas: one place reads "A",
    // two read "A or B".
    if (i != 0) places += i + 1 == search.looked.size() ? " or " : ", ";
    places += search.looked[i];
  }
  return "cannot find the module: it is not at " + places + ", and " + kModuleVariable +
         " is not set";
}

}  // namespace hostlib
