# What the Debian cross toolchain files share, for KIT_TRIPLET: the compilers,
# the libraries and headers of that architecture (multiarch, under /usr), and
# pkg-config looking at that architecture's .pc files alone.
set(CMAKE_C_COMPILER ${KIT_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KIT_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KIT_TRIPLET})
# Programs (the build's own tools) come from the host; libraries, headers and
# packages of the target only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH /usr/${KIT_TRIPLET} /)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KIT_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
