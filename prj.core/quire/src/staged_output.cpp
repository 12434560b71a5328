// Output files written under a temporary name beside their target.
#include "staged_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace Quire {

namespace {

// The folder part of a path, ending in "/"; "./" when it has none.
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Creates a new file with a random name, ending in suffix, in the folder
// (which ends in "/") with the given mode, less the process's umask; returns
// its path, or empty text, with the reason in error, when none could be made.
std::string CreateUniqueFile(const std::string& folder, mode_t mode, int& error,
                             const std::string& suffix = std::string()) {
  std::random_device seed;
  std::mt19937 random(seed());
  error = EEXIST;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof(name), ".quire%08x", static_cast<unsigned>(random()));
    std::string path = folder + name + suffix;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      close(fd);
      error = 0;
      return path;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  return std::string();
}

}  // namespace

int WriteProbe(const std::string& path) {
  if (path.empty()) return ENOENT;
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    // An existing file: open it for writing without creating or truncating,
    // so that it is still there, unchanged, if the job then fails.
    if (!S_ISREG(info.st_mode)) return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    close(fd);
    return 0;
  }
  if (errno != ENOENT) return errno;
  // No file yet: the folder must exist and take a new file. A throw-away
  // file with a random name shows that, and nothing at the target changes.
  int error = 0;
  std::string probe = CreateUniqueFile(FolderOf(path), 0600, error);
  if (probe.empty()) return error;
  unlink(probe.c_str());
  return 0;
}

StagedOutput::StagedOutput(const std::string& target, const std::string& suffix) : target_(target) {
  // An existing target keeps its permissions; a new one gets those of any
  // new file (0666 less the umask).
  struct stat info;
  mode_t mode = stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0666;
  temporary_ = CreateUniqueFile(FolderOf(target), mode, error_, suffix);
  if (!temporary_.empty() && mode != 0666) chmod(temporary_.c_str(), mode);
}

StagedOutput::~StagedOutput() {
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

bool StagedOutput::commit() {
  if (temporary_.empty()) return false;
  // The written data must be on the disk before the file replaces the
  // target: a full disk shows up here at the latest, and the target is
  // then kept.
  int fd = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0;
  if (close(fd) != 0) synced = false;
  if (!synced || rename(temporary_.c_str(), target_.c_str()) != 0) return false;
  temporary_.clear();
  return true;
}

}  // namespace Quire
