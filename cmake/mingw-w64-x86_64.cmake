# Cross-building for 64-bit Windows (Windows 10 and 11) with Debian's
# mingw-w64, the flavour with POSIX threads (g++-mingw-w64-x86-64-posix): its
# C++ runtime has std::thread and std::future, which the window's start uses.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DSKARVEL_QT_PREFIX=/path/to/qt-for-windows ...
#
# Libraries and headers are looked for only below mingw-w64's own folder and
# the Qt for Windows given in SKARVEL_QT_PREFIX, never among Linux's; programs
# (Qt's host tools, moc and rcc) only among Linux's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(SKARVEL_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${SKARVEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SKARVEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SKARVEL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SKARVEL_MINGW_TRIPLE})
if(SKARVEL_QT_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${SKARVEL_QT_PREFIX})
endif()
# try_compile's projects read this file again and need the same roots.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SKARVEL_QT_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
