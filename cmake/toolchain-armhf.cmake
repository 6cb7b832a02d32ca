# Cross build for 32-bit ARM (Raspberry Pi OS 32-bit, Debian armhf) with
# Debian's cross compilers (crossbuild-essential-armhf) and the kit's libraries
# installed as :armhf packages (tools/install-deps.sh armhf). File offsets and
# time are 64 bits, as on every other target: a 32-bit time_t ends in 2038 and
# a 32-bit readdir fails on file systems with large inode numbers.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KIT_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
