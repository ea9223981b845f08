# Warning flags shared by every target of the project.
function(krshell_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
                         -Wnon-virtual-dtor -Wno-unused-parameter)
  if(KRSHELL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
