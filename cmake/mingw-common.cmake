include(${CMAKE_CURRENT_LIST_DIR}/mingw-triples.cmake)
set(SORVI_MINGW_TRIPLE ${SORVI_MINGW_TRIPLE_${SORVI_ARCH}})
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${SORVI_MINGW_TRIPLE})

set(CMAKE_C_COMPILER ${SORVI_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SORVI_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SORVI_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SORVI_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Test programs are Windows programs: CTest starts them through Wine
# (cmake/wine-run.sh, and cmake/wine.sh for how Wine is driven), in the
# tree's own prefix, a copy of the pristine one that the fixture
# wine_prefix_start makes (tests/CMakeLists.txt).
set(SORVI_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "Wine prefix for the tests")
# A prefix as wineboot made it, which the tests that need a fresh one copy.
set(SORVI_PRISTINE_PREFIX "${CMAKE_BINARY_DIR}/../wine-pristine" CACHE PATH
  "Pristine Wine prefix, copied by the tests that need a fresh one")
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${SORVI_WINEPREFIX})
