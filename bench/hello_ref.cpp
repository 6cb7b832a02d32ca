// The start-up reference: a C++ hello of the same toolchain and flags as the
// kit's programs (the C++ runtime loaded and started, one line written). A
// program cannot start and write its first line for less. The line goes out
// in one write, as the kit's lines do, not through std::cout: setting up the
// iostreams and their locale is start-up work the kit does not do, and a
// hello that did it would start later than the floor.
#include <unistd.h>

#include <string>

int main() {
  const std::string line = std::string("Hello World.") + "\n";
  return ::write(STDOUT_FILENO, line.data(), line.size()) < 0 ? 1 : 0;
}
