# Sorvi's own targets. Each library shows its users only the headers it names
# as public: they are staged, at configure time, in a folder of the library's
# own under include/<target>/public/<module>/, and that folder is the only
# include folder the library passes on. Its private headers go to
# include/<target>/private/<module>/ for its own sources alone. No target
# sees the source tree as an include folder, so including a header of a
# library one does not link fails to compile, while the sources keep the
# spelling "module/header.h".

# The warning flags, for our own targets only: jsoncpp and GoogleTest are
# built as their authors build them. dev.sh, and so CI, turns warnings into
# errors; a build elsewhere only reports them.
option(SORVI_WARNINGS_AS_ERRORS "Our own targets fail to build on any warning" OFF)
# A test build that stops at the first out-of-range index of a standard
# container or undefined arithmetic, with no runtime library to ship: the
# checks trap in place.
option(SORVI_HARDENED "Checked standard containers and trapping undefined behaviour" OFF)
add_library(sorvi_warnings INTERFACE)
# Our own code: the warnings, and the checks of a hardened build. A test's
# stand-in for a third-party component takes the warnings alone.
add_library(sorvi_own INTERFACE)
target_link_libraries(sorvi_own INTERFACE sorvi_warnings)
if(MINGW)
  target_compile_options(sorvi_warnings INTERFACE -Wall -Wextra -Wshadow -Wconversion
    $<$<BOOL:${SORVI_WARNINGS_AS_ERRORS}>:-Werror>)
  if(SORVI_HARDENED)
    # Not the function-type check: a COM call goes through the interface's
    # C types, which the component's own functions need not have (the
    # simulated key, the capture's thunks).
    target_compile_options(sorvi_own INTERFACE -D_GLIBCXX_ASSERTIONS -fsanitize=undefined
      -fno-sanitize=function -fsanitize-trap=undefined)
    target_link_options(sorvi_own INTERFACE -fsanitize=undefined -fno-sanitize=function
      -fsanitize-trap=undefined)
  endif()
elseif(MSVC)
  target_compile_options(sorvi_warnings INTERFACE /W4 $<$<BOOL:${SORVI_WARNINGS_AS_ERRORS}>:/WX>)
endif()

# Links HEADERS (relative to the calling folder) into DIR/MODULE and adds
# the links to the list named by LIST_VAR. Where the file system has no
# symbolic links they are copied, and an edit of the original then
# configures again so the copy follows.
function(sorvi_stage_headers list_var dir module)
  set(done ${${list_var}})
  foreach(header IN LISTS ARGN)
    get_filename_component(source ${header} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(name ${header} NAME)
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "${header}: no such header in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    set(link ${dir}/${module}/${name})
    file(MAKE_DIRECTORY ${dir}/${module})
    file(CREATE_LINK ${source} ${link} RESULT failed SYMBOLIC)
    if(failed)
      file(COPY_FILE ${source} ${link} ONLY_IF_DIFFERENT)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    endif()
    list(APPEND done ${link})
  endforeach()
  set(${list_var} ${done} PARENT_SCOPE)
endfunction()

# Removes from DIR what is not in the list named by LIST_VAR: a header
# dropped from a target's lists must not stay reachable.
function(sorvi_drop_unstaged list_var dir)
  file(GLOB_RECURSE present LIST_DIRECTORIES false ${dir}/*)
  foreach(file IN LISTS present)
    if(NOT file IN_LIST ${list_var})
      file(REMOVE ${file})
    endif()
  endforeach()
endfunction()

# Our targets, each with the folder its sources spell and its public
# headers, for the include graph: see sorvi_write_include_arrows.
function(sorvi_note_target target module)
  set_property(GLOBAL APPEND PROPERTY SORVI_OWN_TARGETS ${target})
  set_property(GLOBAL PROPERTY SORVI_MODULE_OF_${target} ${module})
  set(headers)
  foreach(header IN LISTS ARGN)
    get_filename_component(name ${header} NAME)
    list(APPEND headers ${module}/${name})
  endforeach()
  set_property(GLOBAL PROPERTY SORVI_HEADERS_OF_${target} ${headers})
endfunction()

# sorvi_write_include_arrows(FILE): after every module is added, writes the
# includes the targets' links let through, one "module header" a line: a
# target's module may include the public headers of every target of ours it
# links, and of what those pass on. tests/include_graph.sh checks the
# sources against it, so the links are the one home of the arrows.
function(sorvi_write_include_arrows file)
  get_property(targets GLOBAL PROPERTY SORVI_OWN_TARGETS)
  set(lines)
  foreach(target IN LISTS targets)
    get_property(module GLOBAL PROPERTY SORVI_MODULE_OF_${target})
    string(REGEX REPLACE "/.*" "" top ${module})
    get_target_property(type ${target} TYPE)
    set(direct)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
    endif()
    get_target_property(passed ${target} INTERFACE_LINK_LIBRARIES)
    set(pending)
    foreach(item IN LISTS direct passed)
      if(item)
        list(APPEND pending ${item})
      endif()
    endforeach()
    set(seen)
    list(LENGTH pending left)
    while(left GREATER 0)
      list(POP_FRONT pending linked)
      list(LENGTH pending left)
      if(linked IN_LIST seen OR NOT linked IN_LIST targets)
        continue()
      endif()
      list(APPEND seen ${linked})
      get_target_property(more ${linked} INTERFACE_LINK_LIBRARIES)
      if(more)
        list(APPEND pending ${more})
        list(LENGTH pending left)
      endif()
      get_property(headers GLOBAL PROPERTY SORVI_HEADERS_OF_${linked})
      foreach(header IN LISTS headers)
        if(NOT header MATCHES "^${top}/")
          list(APPEND lines "${top} ${header}")
        endif()
      endforeach()
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES lines)
  list(SORT lines)
  list(JOIN lines "\n" text)
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}\n")
endfunction()

# sorvi_library(NAME target MODULE dir [STATIC|SHARED|INTERFACE]
#   [SOURCES ...] [PUBLIC_HEADERS ...] [PRIVATE_HEADERS ...])
# MODULE is the folder the sources spell in their includes ("device",
# "tests/support"). Static unless told; INTERFACE for headers alone.
function(sorvi_library)
  cmake_parse_arguments(ARG "STATIC;SHARED;INTERFACE" "NAME;MODULE"
    "SOURCES;PUBLIC_HEADERS;PRIVATE_HEADERS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_MODULE OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "sorvi_library: NAME and MODULE wanted; left over: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  sorvi_note_target(${ARG_NAME} ${ARG_MODULE} ${ARG_PUBLIC_HEADERS})
  set(staging ${PROJECT_BINARY_DIR}/include/${ARG_NAME})
  set(staged_headers)
  sorvi_stage_headers(staged_headers ${staging}/public ${ARG_MODULE} ${ARG_PUBLIC_HEADERS})
  sorvi_stage_headers(staged_headers ${staging}/private ${ARG_MODULE} ${ARG_PRIVATE_HEADERS})
  sorvi_drop_unstaged(staged_headers ${staging})

  if(ARG_INTERFACE)
    if(ARG_SOURCES OR ARG_PRIVATE_HEADERS)
      message(FATAL_ERROR "sorvi_library(${ARG_NAME}): an INTERFACE library has public headers only")
    endif()
    add_library(${ARG_NAME} INTERFACE ${ARG_PUBLIC_HEADERS})
    target_include_directories(${ARG_NAME} INTERFACE ${staging}/public)
    return()
  endif()

  set(type STATIC)
  if(ARG_SHARED)
    set(type SHARED)
  endif()
  # A .def is linked from a copy in the build folder: the PDB records the
  # linker's inputs by their paths, which there are relative to the tree.
  set(sources)
  foreach(source IN LISTS ARG_SOURCES)
    if(source MATCHES "\\.def$")
      get_filename_component(name ${source} NAME)
      configure_file(${source} ${CMAKE_CURRENT_BINARY_DIR}/${name} COPYONLY)
      set(source ${CMAKE_CURRENT_BINARY_DIR}/${name})
    endif()
    list(APPEND sources ${source})
  endforeach()
  add_library(${ARG_NAME} ${type} ${sources} ${ARG_PUBLIC_HEADERS} ${ARG_PRIVATE_HEADERS})
  if(ARG_PUBLIC_HEADERS)
    target_include_directories(${ARG_NAME} PUBLIC ${staging}/public)
  endif()
  if(ARG_PRIVATE_HEADERS)
    target_include_directories(${ARG_NAME} PRIVATE ${staging}/private)
  endif()
  target_link_libraries(${ARG_NAME} PRIVATE sorvi_own)
endfunction()

# sorvi_program(NAME target [WIN32] SOURCES ... [MODULE dir HEADERS ...]):
# a program of ours; it reaches the headers of the libraries it links and
# its own HEADERS, which its sources spell "MODULE/header.h", and no others.
function(sorvi_program)
  cmake_parse_arguments(ARG "WIN32" "NAME;MODULE" "SOURCES;HEADERS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_SOURCES OR ARG_UNPARSED_ARGUMENTS OR
     (ARG_HEADERS AND NOT ARG_MODULE))
    message(FATAL_ERROR "sorvi_program: NAME and SOURCES wanted, and MODULE with HEADERS; "
      "left over: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  set(win32)
  if(ARG_WIN32)
    set(win32 WIN32)
  endif()
  add_executable(${ARG_NAME} ${win32} ${ARG_SOURCES} ${ARG_HEADERS})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  sorvi_note_target(${ARG_NAME} ${folder})
  target_link_libraries(${ARG_NAME} PRIVATE sorvi_own)
  if(ARG_HEADERS)
    set(staging ${PROJECT_BINARY_DIR}/include/${ARG_NAME})
    set(staged_headers)
    sorvi_stage_headers(staged_headers ${staging}/private ${ARG_MODULE} ${ARG_HEADERS})
    sorvi_drop_unstaged(staged_headers ${staging})
    target_include_directories(${ARG_NAME} PRIVATE ${staging}/private)
  endif()
endfunction()

# What ships in the release archive: sorvi_ship(TARGET [AS NAME]
# [DESTINATION FOLDER]) installs the target's file (as NAME, in FOLDER of
# the archive, its top by default) in the `release` component, which
# packaging (packaging/package.sh) stages with `cmake --install`, and makes
# it part of `sorvi_shipped`, what the reproducibility check builds in
# another folder. Its FOLDER says who takes it: redist (what a parent ships
# to field PCs, and nothing else: packaging fails otherwise), tools,
# simulated-key or sdk. All but the SDK's go into the self-test pack too
# (the `selftest` component, at its top): the SDK's programs serve a
# parent's own tests. The target keeps its shipped name (a generator
# expression unless AS names it) and folder as its properties
# SORVI_SHIP_NAME and SORVI_SHIP_DESTINATION, for what names them
# (packaging/shipping.cmake).
add_custom_target(sorvi_shipped)
function(sorvi_ship target)
  cmake_parse_arguments(ARG "" "AS;DESTINATION" "" ${ARGN})
  if(NOT TARGET ${target} OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "sorvi_ship: a target of ours wanted, not ${target} ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  add_dependencies(sorvi_shipped ${target})
  set(name $<TARGET_FILE_NAME:${target}>)
  set(rename)
  if(ARG_AS)
    set(name ${ARG_AS})
    set(rename RENAME ${ARG_AS})
  endif()
  if(NOT ARG_DESTINATION)
    set(ARG_DESTINATION .)
  endif()
  install(FILES $<TARGET_FILE:${target}> DESTINATION ${ARG_DESTINATION} ${rename}
    COMPONENT release)
  if(NOT ARG_DESTINATION STREQUAL "sdk")
    install(FILES $<TARGET_FILE:${target}> DESTINATION . ${rename} COMPONENT selftest)
    set_property(GLOBAL APPEND PROPERTY SORVI_SELFTEST_SHIPPED ${name})
  endif()
  if(MINGW AND SORVI_DEBUG_INFO)
    # The PDB lld writes beside the binary, which packaging takes from the
    # `pdb` component for the symbols archive. The binary names it without
    # a folder, and the PDB names a fixed root for the folder it was linked
    # in.
    target_link_options(${target} PRIVATE -Wl,--pdb= -Wl,--Xlink=-pdbaltpath:%_PDB%
      -Wl,--Xlink=-pdbsourcepath:/sorvi-build)
    install(FILES
      $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_PREFIX:${target}>$<TARGET_FILE_BASE_NAME:${target}>.pdb
      DESTINATION . COMPONENT pdb)
  endif()
  set_target_properties(${target} PROPERTIES SORVI_SHIP_NAME ${name}
    SORVI_SHIP_DESTINATION ${ARG_DESTINATION})
  set_property(GLOBAL APPEND PROPERTY SORVI_SHIPPED ${target})
endfunction()
