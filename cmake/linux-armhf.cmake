# Cross-builds the externals for 32-bit ARM Linux with hardware floating
# point (Raspberry Pi OS 32-bit on a Pi 2 or later, Debian armhf; ARMv7)
# with Debian's g++-arm-linux-gnueabihf:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CROSS_TRIPLET arm-linux-gnueabihf)
find_program(CMAKE_CXX_COMPILER NAMES ${CROSS_TRIPLET}-g++ REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
