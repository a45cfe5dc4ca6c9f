set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${SORVI_MINGW_TRIPLE})

set(CMAKE_C_COMPILER ${SORVI_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SORVI_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SORVI_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SORVI_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Test programs are Windows programs: CTest starts them through Wine, in the
# private prefix that dev.sh keeps beside the build folders.
# The loader of the right bitness is called directly: Debian's `wine` script
# picks one on every start, which costs more than the test itself.
set(SORVI_WINEPREFIX "${CMAKE_BINARY_DIR}/../wine" CACHE PATH "Wine prefix for the tests")
# A prefix as wineboot made it, which the tests that need a fresh one copy.
set(SORVI_PRISTINE_PREFIX "${CMAKE_BINARY_DIR}/../wine-pristine" CACHE PATH
  "Pristine Wine prefix, copied by the tests that need a fresh one")
if(SORVI_MINGW_TRIPLE MATCHES "^x86_64")
  find_program(SORVI_WINE_LOADER NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
else()
  find_program(SORVI_WINE_LOADER NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
endif()
if(NOT SORVI_WINE_LOADER)
  set(SORVI_WINE_LOADER wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${SORVI_WINEPREFIX} WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml=" bash ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh
  ${SORVI_WINE_LOADER})
