#include "platform/linux/linux_platform.h"
#include "programs/Lumivex/lumivex.h"

int main(int argc, char** argv) {
  return platform::RunLinux(argc, argv, LumivexMain);
}
