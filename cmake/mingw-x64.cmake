# Cross build for 64-bit Windows with MinGW-w64 (posix threads), run under Wine.
set(SORVI_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
