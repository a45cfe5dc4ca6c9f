# Cross build for 64-bit Windows with MinGW-w64 (posix threads), run under Wine.
set(SORVI_ARCH x64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
