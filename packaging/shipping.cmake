# What ships besides the binaries, and what packaging/package.sh reads of
# this tree. Included last, once every module has named what it ships
# (sorvi_ship). The documents are made at build time from their one source
# each (packaging/documents.sh), with everything else and as part of
# `sorvi_shipped`:
# - MESSAGES.md, the message table marked in docs/messages.md;
# - SIMULATED-KEY.md, the parts of sim/README.md for parent teams, beside
#   the simulated key;
# - the guide, docs/integration.md, with one of its two paragraphs on the
#   release's signature: the components guide-signed and guide-unsigned,
#   of which packaging installs the one that holds;
# - THIRD-PARTY-NOTICES.txt, at the archive's top and in its redistributable
#   folder, and the self-test pack's, which adds GoogleTest.
# They are the Debian build's (its jsoncpp sources and packages).
if(NOT MINGW OR NOT SORVI_JSONCPP_SOURCE_DIR)
  return()
endif()
set(sorvi_documents_sh ${CMAKE_CURRENT_LIST_DIR}/documents.sh)
set(shipped ${PROJECT_BINARY_DIR}/shipped)
file(MAKE_DIRECTORY ${shipped}/selftest)
set(notices THIRD-PARTY-NOTICES.txt)
set(redist_folder redist)
get_target_property(simkey_name sorvi-simkey SORVI_SHIP_NAME)
get_target_property(simkey_folder sorvi-simkey SORVI_SHIP_DESTINATION)

add_custom_command(OUTPUT ${shipped}/MESSAGES.md
  COMMAND bash ${sorvi_documents_sh} messages ${PROJECT_SOURCE_DIR}/docs/messages.md
    ${shipped}/MESSAGES.md
  DEPENDS ${sorvi_documents_sh} ${PROJECT_SOURCE_DIR}/docs/messages.md VERBATIM)
add_custom_command(OUTPUT ${shipped}/SIMULATED-KEY.md
  COMMAND bash ${sorvi_documents_sh} simkey ${simkey_name} ${PROJECT_SOURCE_DIR}/sim/README.md
    ${shipped}/SIMULATED-KEY.md
  DEPENDS ${sorvi_documents_sh} ${PROJECT_SOURCE_DIR}/sim/README.md VERBATIM)
set(guides)
foreach(kind signed unsigned)
  add_custom_command(OUTPUT ${shipped}/integration-${kind}.md
    COMMAND bash ${sorvi_documents_sh} guide ${kind} ${PROJECT_SOURCE_DIR}/docs/integration.md
      ${shipped}/integration-${kind}.md
    DEPENDS ${sorvi_documents_sh} ${PROJECT_SOURCE_DIR}/docs/integration.md VERBATIM)
  install(FILES ${shipped}/integration-${kind}.md DESTINATION . RENAME integration.md
    COMPONENT guide-${kind})
  list(APPEND guides ${shipped}/integration-${kind}.md)
endforeach()

# The notices name the runtimes of every bitness, so that each archive holds
# the same file.
file(READ ${PROJECT_SOURCE_DIR}/vcpkg.json manifest)
string(JSON jsoncpp_version GET "${manifest}" overrides 0 version)
set(bitness_triples)
set(runtimes)
foreach(bitness IN LISTS SORVI_BITNESSES)
  list(APPEND bitness_triples ${bitness} ${SORVI_MINGW_TRIPLE_${bitness}})
  list(APPEND runtimes /usr/${SORVI_MINGW_TRIPLE_${bitness}}/lib/libmingwex.a)
endforeach()
get_filename_component(jsoncpp_dir ${SORVI_JSONCPP_SOURCE_DIR} ABSOLUTE)
set(notice_depends ${sorvi_documents_sh} ${jsoncpp_dir}/LICENSE ${runtimes}
  ${PROJECT_SOURCE_DIR}/vcpkg.json)
add_custom_command(OUTPUT ${shipped}/${notices}
  COMMAND bash ${sorvi_documents_sh} notices ${shipped}/${notices} ${jsoncpp_version}
    ${jsoncpp_dir} -- ${bitness_triples}
  DEPENDS ${notice_depends} VERBATIM)
set(documents ${shipped}/MESSAGES.md ${shipped}/SIMULATED-KEY.md ${guides} ${shipped}/${notices})
if(TARGET selftest-run)
  add_custom_command(OUTPUT ${shipped}/selftest/${notices}
    COMMAND bash ${sorvi_documents_sh} notices ${shipped}/selftest/${notices} ${jsoncpp_version}
      ${jsoncpp_dir} ${SORVI_GTEST_SOURCE_DIR} -- ${bitness_triples}
    DEPENDS ${notice_depends} ${SORVI_GTEST_SOURCE_DIR}/CMakeLists.txt VERBATIM)
  list(APPEND documents ${shipped}/selftest/${notices})
  install(FILES ${shipped}/selftest/${notices} DESTINATION . COMPONENT selftest)
endif()
add_custom_target(sorvi_documents ALL DEPENDS ${documents})
add_dependencies(sorvi_shipped sorvi_documents)

install(FILES ${shipped}/MESSAGES.md ${shipped}/${notices} DESTINATION . COMPONENT release)
install(FILES ${shipped}/${notices} DESTINATION ${redist_folder} COMPONENT release)
install(FILES ${shipped}/SIMULATED-KEY.md DESTINATION ${simkey_folder} COMPONENT release)

# What packaging/package.sh reads of this tree. The redistributable folder
# holds what the modules ship to it and the notices, nothing else.
set(redist_files ${notices})
get_property(targets GLOBAL PROPERTY SORVI_SHIPPED)
foreach(target IN LISTS targets)
  get_target_property(folder ${target} SORVI_SHIP_DESTINATION)
  if(folder STREQUAL redist_folder)
    get_target_property(name ${target} SORVI_SHIP_NAME)
    list(APPEND redist_files ${name})
  endif()
endforeach()
get_property(selftest_shipped GLOBAL PROPERTY SORVI_SELFTEST_SHIPPED)
list(JOIN redist_files " " redist_files)
list(JOIN selftest_shipped " " selftest_shipped)
set(archive sorvi-${PROJECT_VERSION}-${SORVI_ARCH})
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging_facts.sh CONTENT "# shellcheck shell=bash
# Made by packaging/shipping.cmake: what packaging/package.sh reads of this
# build tree.
arch=${SORVI_ARCH}
strip=${CMAKE_STRIP}
objdump=${CMAKE_OBJDUMP}
readobj=${SORVI_LLVM_BIN}/llvm-readobj
pdbutil=${SORVI_LLVM_BIN}/llvm-pdbutil
source_dir=${PROJECT_SOURCE_DIR}
version=${PROJECT_VERSION}
release_archive=${archive}.zip
symbols_archive=${archive}-symbols.zip
selftest_archive=${archive}-selftest.zip
notices=${notices}
redist_folder=${redist_folder}
redist_files=(${redist_files})
selftest_shipped=(${selftest_shipped})
")
