# Facts that CMake and the scripts take from the headers that are their
# homes, read at configure time, so that neither holds a copy.

# sorvi_wide_text(OUT HEADER NAME): the text HEADER defines as `NAME = L"..."`.
function(sorvi_wide_text out header name)
  file(READ ${header} text)
  if(NOT text MATCHES "${name} = L\"([^\"]*)\";")
    message(FATAL_ERROR "no text ${name} in ${header}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
