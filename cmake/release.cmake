# What makes the shipped binaries small and the same from one build to the
# next: dead code removed, no link time stamp, no build folder in any file.
# A tree that packages compiles what ships with debug information, which
# lld writes into each shipped binary's PDB (sorvi_ship) for the symbols
# archive; the tests' own code goes without (tests/CMakeLists.txt), as it
# ships in no symbols.
option(SORVI_DEBUG_INFO "Debug information in what ships, for the symbols archive" OFF)
if(MINGW)
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections -Wl,--no-insert-timestamp)
  if(SORVI_DEBUG_INFO)
    # CodeView, for the PDB that lld writes of each shipped binary
    # (sorvi_ship). The object's name and no command line: both name the
    # build folder. (-Xclang: the driver warns of the name where a target
    # compiles without debug information.)
    add_compile_options(-g -gcodeview -gno-codeview-command-line)
    # Links run without the builder's LIBRARY_PATH, whose folders the PDB
    # would record with the linker's command line.
    foreach(lang C CXX)
      string(APPEND CMAKE_${lang}_COMPILE_OBJECT " -Xclang -object-file-name=<OBJECT>")
      set(CMAKE_${lang}_LINKER_LAUNCHER env -u LIBRARY_PATH)
    endforeach()
  endif()
  # The last matching map wins: the build tree and the jsoncpp sources can
  # sit inside the source tree. Each folder is mapped as the compiler may
  # see it: absolute, or relative to the build tree, as the compiler cache
  # hands it over (CCACHE_BASEDIR).
  # Debuggers find the sources again through a path substitution.
  set(sorvi_mapped "${PROJECT_SOURCE_DIR}=/sorvi" "${CMAKE_BINARY_DIR}=/sorvi-build")
  if(SORVI_JSONCPP_SOURCE_DIR)
    get_filename_component(sorvi_jsoncpp_dir "${SORVI_JSONCPP_SOURCE_DIR}" ABSOLUTE)
    get_filename_component(sorvi_jsoncpp_name "${sorvi_jsoncpp_dir}" NAME)
    list(APPEND sorvi_mapped "${sorvi_jsoncpp_dir}=/${sorvi_jsoncpp_name}")
  endif()
  set(sorvi_prefix_maps)
  foreach(map IN LISTS sorvi_mapped)
    string(REGEX REPLACE "=.*" "" folder "${map}")
    string(REGEX REPLACE "^[^=]*=" "" root "${map}")
    file(RELATIVE_PATH relative "${CMAKE_BINARY_DIR}" "${folder}")
    list(APPEND sorvi_prefix_maps "${map}")
    string(REGEX REPLACE "/$" "" relative "${relative}")
    if(relative MATCHES "^[.][.]")
      list(APPEND sorvi_prefix_maps "${relative}=${root}")
    endif()
  endforeach()
  foreach(map IN LISTS sorvi_prefix_maps)
    add_compile_options("-ffile-prefix-map=${map}")
  endforeach()
endif()
