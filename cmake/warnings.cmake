# The warnings of the project's own targets (never of what it builds on):
# on everywhere, errors where TESSVANE_WERROR asks for them.
function(tessvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TESSVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
