# Cross-builds for 64-bit ARM (Debian's arm64) on another Debian machine: the compilers of
# crossbuild-essential-arm64, and OpenSSL and zlib from the multiarch packages libssl-dev:arm64
# and zlib1g-dev:arm64 (below /usr/lib/aarch64-linux-gnu). The Debian package is then arm64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Programs (openssl, gzip) are the build machine's; libraries and headers the target's.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
# pkg-config (which FindOpenSSL asks first) reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
