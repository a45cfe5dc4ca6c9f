# The facts the test scripts need, read at configure time from the headers
# that are their homes, into a file the scripts source: the scripts hold
# none of them themselves.

# sorvi_guid_text(OUT HEADER NAME): the GUID that HEADER defines as
# `NAME = {0x..., ...}` in the registry's form, {XXXXXXXX-XXXX-...}.
function(sorvi_guid_text out header name)
  file(READ ${header} text)
  string(REGEX MATCH "${name} = {[^;]*}};" definition "${text}")
  string(REGEX MATCHALL "0x[0-9A-Fa-f]+" numbers "${definition}")
  list(LENGTH numbers count)
  if(NOT count EQUAL 11)
    message(FATAL_ERROR "no GUID ${name} in ${header}")
  endif()
  set(widths 8 4 4 2 2 2 2 2 2 2 2)
  set(guid "{")
  foreach(i RANGE 10)
    list(GET numbers ${i} number)
    list(GET widths ${i} width)
    string(SUBSTRING ${number} 2 -1 digits)
    string(TOUPPER ${digits} digits)
    string(LENGTH ${digits} length)
    while(length LESS width)
      string(PREPEND digits 0)
      math(EXPR length "${length} + 1")
    endwhile()
    if(i EQUAL 1 OR i EQUAL 2 OR i EQUAL 3 OR i EQUAL 5)
      string(APPEND guid "-")
    endif()
    string(APPEND guid ${digits})
  endforeach()
  set(${out} "${guid}}" PARENT_SCOPE)
endfunction()

sorvi_guid_text(component_clsid ${PROJECT_SOURCE_DIR}/device/cert_contract.h kCertDeviceClsid)
sorvi_guid_text(capture_clsid ${PROJECT_SOURCE_DIR}/capture/capture_facts.h kCaptureClsid)
sorvi_wide_text(simkey_password ${PROJECT_SOURCE_DIR}/sim/simulated_key.h kSimulatedKeyPassword)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/device/cert_contract.h ${PROJECT_SOURCE_DIR}/capture/capture_facts.h
  ${PROJECT_SOURCE_DIR}/sim/simulated_key.h)
set(SORVI_TEST_FACTS ${PROJECT_BINARY_DIR}/test_facts.sh)
file(WRITE ${SORVI_TEST_FACTS}.new "# shellcheck shell=bash
# Made at configure time from device/cert_contract.h, capture/capture_facts.h
# and sim/simulated_key.h: the component's class, the capture component's
# class and the simulated key's password.
component_clsid='${component_clsid}'
capture_clsid='${capture_clsid}'
simkey_password='${simkey_password}'
")
file(COPY_FILE ${SORVI_TEST_FACTS}.new ${SORVI_TEST_FACTS} ONLY_IF_DIFFERENT)
file(REMOVE ${SORVI_TEST_FACTS}.new)
