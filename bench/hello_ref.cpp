// The start-up reference: a C++ hello of the same toolchain and flags as the
// kit's programs (the C++ runtime loaded and started, one line written). A
// program cannot start and write its first line for less.
#include <iostream>

int main() {
  std::cout << "Hello World." << std::endl;
  return 0;
}
