#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"

namespace vx::fuzz {

void OracleFailure(const char* target, const std::string& what) {
  std::fprintf(stderr, "==ORACLE== %s: %s\n", target, what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace vx::fuzz
