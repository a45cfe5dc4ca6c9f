# The compiler's results cached outside the tree by ccache, keyed by the
# preprocessed source, the flags and the compiler, so that a build after a
# change compiles what changed. Paths are taken relative to the source
# root, so that clones in other folders share the cache (and the debug
# information names the sources so); the build that proves reproducibility
# compiles every file itself (CCACHE_RECACHE).
option(SORVI_COMPILER_CACHE "Cache the compiler's results with ccache" OFF)
if(SORVI_COMPILER_CACHE)
  find_program(SORVI_CCACHE ccache REQUIRED)
  set(sorvi_launcher env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true
    CCACHE_COMPILERCHECK=content ${SORVI_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${sorvi_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${sorvi_launcher})
endif()
