// The stacks that the allocation-failure library (fail_alloc.c) writes: one
// frame a line, innermost first, as "MODULE 0xOFFSET", the module's file and
// the return address within it.
#ifndef LANTERN_TESTS_SUPPORT_ALLOC_STACK_H
#define LANTERN_TESTS_SUPPORT_ALLOC_STACK_H

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace lanterntest {

// One frame of such a stack.
struct StackFrame {
  std::string module;
  unsigned long offset = 0;
};

// The frames of the stack written to the file; none when it is missing.
inline std::vector<StackFrame> ReadStack(const std::string& file) {
  std::vector<StackFrame> frames;
  std::ifstream in(file);
  std::string module, offset;
  while (in >> module >> offset) frames.push_back({module, std::strtoul(offset.c_str(), nullptr, 16)});
  return frames;
}

}  // namespace lanterntest

#endif  // LANTERN_TESTS_SUPPORT_ALLOC_STACK_H
