// Process settings that a test changes for a while: an environment variable
// and the working folder. Each is put back when its guard goes out of scope,
// also when a failed assertion leaves the test early, so that later tests
// never run in a removed folder or with a test's temporary settings.
#ifndef LANTERN_TESTS_SCOPED_ENVIRONMENT_H
#define LANTERN_TESTS_SCOPED_ENVIRONMENT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace lanterntest {

// Sets (or, with a null value, unsets) an environment variable; the
// variable's earlier value, or its absence, comes back at the end of the
// scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(had_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the value again within the scope.
  void set(const char* value) {
    if (value != nullptr) {
      EXPECT_EQ(0, setenv(name_.c_str(), value, 1)) << name_;
    } else {
      EXPECT_EQ(0, unsetenv(name_.c_str())) << name_;
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// Makes a folder the working folder; the earlier one comes back at the end
// of the scope. ok() tells whether the change was made.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::string& folder) {
    char* old = getcwd(nullptr, 0);
    if (old != nullptr) {
      old_ = old;
      std::free(old);
    }
    ok_ = !old_.empty() && chdir(folder.c_str()) == 0;
  }
  ~ScopedWorkingDir() {
    if (ok_) {
      EXPECT_EQ(0, chdir(old_.c_str())) << old_;
    }
  }
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

}  // namespace lanterntest

#endif
