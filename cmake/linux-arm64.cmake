# Cross-builds the externals for 64-bit ARM Linux (Raspberry Pi OS 64-bit,
# Debian arm64) with Debian's g++-aarch64-linux-gnu:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-arm64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CROSS_TRIPLET aarch64-linux-gnu)
find_program(CMAKE_CXX_COMPILER NAMES ${CROSS_TRIPLET}-g++ REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
