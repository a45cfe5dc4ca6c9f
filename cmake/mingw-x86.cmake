# Cross build for 32-bit Windows with MinGW-w64 (posix threads), run under Wine.
set(SORVI_ARCH x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
