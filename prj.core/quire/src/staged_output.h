// Output files written under a temporary name and moved over their target
// only when the job succeeds.
#ifndef QUIRE_STAGED_OUTPUT_H
#define QUIRE_STAGED_OUTPUT_H

#include <string>

namespace Quire {

// Whether a file could be written at path, found out without touching an
// existing file: an existing file is opened for writing without truncating
// it; otherwise a temporary file is made and removed in the same folder.
// 0 when it could, else the reason as an errno value (ENOMEM when the
// system had no memory to open a file).
int WriteProbe(const std::string& path);

// An output written under a temporary name in its target's folder and moved
// over the target only by commit, so that a job that fails or is cancelled
// leaves an existing file as it was. The temporary file is removed unless
// committed.
class StagedOutput {
 public:
  // suffix ends the temporary name, so that a format chosen by the file's
  // extension is kept.
  explicit StagedOutput(const std::string& target, const std::string& suffix = std::string());
  ~StagedOutput();
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  // Where to write; empty when no temporary file could be made.
  const std::string& path() const { return temporary_; }
  // Why no temporary file could be made, as an errno value; 0 when it was.
  int error() const { return error_; }
  // Moves the written file over the target; false when that fails.
  bool commit();

 private:
  std::string target_;
  std::string temporary_;
  int error_ = 0;
};

}  // namespace Quire

#endif
