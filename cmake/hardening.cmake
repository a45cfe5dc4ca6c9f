# Flags for everything Sorvi ships: Windows headers pinned to Windows 7,
# Unicode APIs, static runtime, stack protector, fortify, ASLR and DEP.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE
  WIN32_LEAN_AND_MEAN NOMINMAX)

if(MINGW)
  add_compile_options(-fstack-protector-strong
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-static -static-libgcc $<$<LINK_LANGUAGE:CXX>:-static-libstdc++>
    -Wl,--dynamicbase -Wl,--nxcompat -fstack-protector-strong)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_link_options(-Wl,--high-entropy-va)
  endif()
  # Clang's MinGW driver links neither libssp for the protector nor
  # winpthreads for the posix libstdc++, as the MinGW GCC's does.
  foreach(lang C CXX)
    string(APPEND CMAKE_${lang}_STANDARD_LIBRARIES " -lssp -lpthread")
  endforeach()
elseif(MSVC)
  add_compile_options(/utf-8 /GS /sdl)
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  add_link_options(/DYNAMICBASE /NXCOMPAT)
endif()

# A program that takes Sorvi's own stack guard (runtime/stack_guard.cpp) in place
# of the compiler library's, whose start-up seeding loads a cryptographic
# provider. ENTRY: SorviWindowsStartup, SorviConsoleStartup or SorviDllStartup.
function(sorvi_own_stack_guard target entry)
  if(MINGW)
    target_link_libraries(${target} PRIVATE sorvi_stack_guard)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND entry STREQUAL "SorviDllStartup")
      set(entry _${entry}@12)
    elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(entry _${entry})
    endif()
    target_link_options(${target} PRIVATE -Wl,-e,${entry})
  endif()
endfunction()
