// Text, path and file-name helpers of the conversion library.
#include "utilities.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// Any object inside this library serves to find the module that holds it.
const char quireDirPath[] = "Quire::quireDirPath";

bool IsFolder(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WorkingDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "./";
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data()) + "/";
}

// Only an absolute folder is taken: every name made in it then begins with
// "/", so that no spelling of the environment can turn a temporary file's
// name into one of the image library's addresses ("mem://", "dev://").
bool IsAbsoluteFolder(const std::string& path) { return !path.empty() && path[0] == '/' && IsFolder(path); }

std::string SystemTempFolder() {
  const char* dir = getenv("TMPDIR");
  if (dir != nullptr && IsAbsoluteFolder(dir)) return dir;
  return "/tmp";
}

}  // namespace

std::string Utf8ToAnsi(const std::string& text) { return std::string(text.c_str()); }

std::string AnsiToUtf8(const std::string& text) { return std::string(text.c_str()); }

std::string GetModuleDirectory() {
  Dl_info info;
  if (dladdr(static_cast<const void*>(quireDirPath), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return WorkingDirectory();
  }
  // The loader may know the module by a relative name; resolve it.
  std::string path = info.dli_fname;
  if (char* resolved = realpath(info.dli_fname, nullptr)) {
    path = resolved;
    free(resolved);
  }
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return WorkingDirectory();
  return path.substr(0, slash + 1);
}

std::string GetConfigDirectory() { return GetModuleDirectory() + "./../config/"; }

std::string ToForwardSlashes(const std::string& path) {
  std::string result = path;
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

std::string GetFileName(const std::string& path) {
  size_t slash = ToForwardSlashes(path).find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string UnreadableReason(const std::string& path, const char* otherwise, int* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  *error = fd < 0 ? errno : 0;
  if (fd >= 0) close(fd);
  return *error != 0 ? std::strerror(*error) : otherwise;
}

std::string MakeTempFileName(const std::string& folder) {
  std::string dir = IsAbsoluteFolder(folder) ? folder : SystemTempFolder();
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  // The file is named in the text that is handed back: once it exists, no
  // allocation that could fail (and leave it behind unnamed) comes before
  // its name is the caller's.
  std::string name = ToForwardSlashes(dir) + "quireXXXXXX";
  int fd = mkstemp(&name[0]);
  if (fd < 0) return std::string();
  close(fd);
  return name;
}
