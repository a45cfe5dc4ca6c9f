include(${CMAKE_CURRENT_LIST_DIR}/mingw-triples.cmake)
set(SORVI_MINGW_TRIPLE ${SORVI_MINGW_TRIPLE_${SORVI_ARCH}})
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${SORVI_MINGW_TRIPLE})

# Clang and lld of one LLVM release compile and link, so that every binary
# gets a PDB that Windows debuggers read. The libraries stay those of the
# -posix MinGW-w64 GCC: MinGW-w64's headers and import libraries, GCC's
# libstdc++, libgcc, libssp and winpthreads, and its crtbegin.o, which
# registers the 32-bit unwind tables. Clang's MinGW driver finds that GCC
# itself; its C++ headers and library folder are named too, so that a -win32
# GCC beside it is never taken.
set(SORVI_LLVM_BIN /usr/lib/llvm-${SORVI_LLVM_VERSION}/bin)
set(CMAKE_C_COMPILER ${SORVI_LLVM_BIN}/clang)
set(CMAKE_CXX_COMPILER ${SORVI_LLVM_BIN}/clang++)
set(CMAKE_C_COMPILER_TARGET ${SORVI_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${SORVI_MINGW_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${SORVI_MINGW_TRIPLE})
set(CMAKE_AR ${SORVI_LLVM_BIN}/llvm-ar)
set(CMAKE_RANLIB ${SORVI_LLVM_BIN}/llvm-ranlib)
# binutils for the rest: windres preprocesses with the MinGW GCC, and
# packaging strips and reads PE files with the triple's own tools.
set(CMAKE_RC_COMPILER ${SORVI_MINGW_TRIPLE}-windres)
set(CMAKE_OBJCOPY ${SORVI_MINGW_TRIPLE}-objcopy)
set(CMAKE_STRIP ${SORVI_MINGW_TRIPLE}-strip)
set(CMAKE_OBJDUMP ${SORVI_MINGW_TRIPLE}-objdump)
set(CMAKE_NM ${SORVI_MINGW_TRIPLE}-nm)

execute_process(COMMAND ${SORVI_MINGW_TRIPLE}-g++-posix -print-libgcc-file-name
  OUTPUT_VARIABLE sorvi_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(SORVI_GCC_LIB_DIR ${sorvi_libgcc} DIRECTORY)
set(sorvi_cxx_include ${SORVI_GCC_LIB_DIR}/include/c++)
# Debian's libstdc++ keeps its thread-locals as GCC's emulated ones. With
# CodeView, clang 19 then cannot link a thread_local of our own (its debug
# record names the variable, which emulated TLS renames): we keep none.
set(sorvi_common_flags "-femulated-tls")
set(CMAKE_C_FLAGS_INIT "${sorvi_common_flags}")
set(CMAKE_ASM_FLAGS_INIT "${sorvi_common_flags}")
set(CMAKE_CXX_FLAGS_INIT "${sorvi_common_flags} -nostdinc++ -isystem ${sorvi_cxx_include} -isystem ${sorvi_cxx_include}/${SORVI_MINGW_TRIPLE} -isystem ${sorvi_cxx_include}/backward")
# --ld-path: lld of the same release; an older one fails on the
# -exclude-symbols that libstdc++'s objects carry.
set(sorvi_link_flags "-fuse-ld=lld --ld-path=${SORVI_LLVM_BIN}/ld.lld -L${SORVI_GCC_LIB_DIR}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${sorvi_link_flags}")
endforeach()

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
