# The MinGW-w64 triple of each bitness: each toolchain file takes its own,
# and the shipped notices name the runtimes of both.
set(SORVI_BITNESSES x64 x86)
set(SORVI_MINGW_TRIPLE_x64 x86_64-w64-mingw32)
set(SORVI_MINGW_TRIPLE_x86 i686-w64-mingw32)
# The LLVM release whose clang and lld build every tree (Debian's
# clang-N, lld-N and llvm-N packages).
set(SORVI_LLVM_VERSION 19)
