# Warning flags shared by every target of the project.
option(KRSHELL_THREAD_SAFETY "With clang: check the lock annotations (-Wthread-safety)" OFF)

function(krshell_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
                         -Wno-unused-parameter)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang has no -Wshadow=local (only locals shadowing locals); its -Wshadow
    # also flags locals that shadow globals and members, so none for clang.
    if(KRSHELL_THREAD_SAFETY)
      # The lock annotations (framework/core/ThreadAnnotations.h,
      # mumble/src/ThreadAnnotations.h).
      target_compile_options(${target} PRIVATE -Wthread-safety)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wshadow=local)
  endif()
  if(KRSHELL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
