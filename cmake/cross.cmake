# What the cross toolchain files share, for the triplet CROSS_TRIPLET: that
# triplet's libraries and headers from Debian's cross packages, and Pd's
# m_pd.h, which is the same header on every platform (Debian's copy will
# do; only its own folder goes on the include path, not /usr/include).
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
if(EXISTS /usr/include/pd/m_pd.h)
  set(PD_INCLUDE_DIR /usr/include/pd CACHE PATH "Folder holding Pd's m_pd.h")
endif()
