# The suite's programs compile in a fraction of the time at -O0, while the
# library they exercise keeps its optimisation (an all -O0 build runs slower).
# Their own files go without line tables too, a fifth of their compile time:
# GoogleTest names the file and line of a failed check, UBSan its own, and
# sanitizer stacks keep the library's lines and the test's function names.
function(korvel_program_flags target)
  if(KORVEL_PROGRAMS_UNOPTIMIZED)
    target_compile_options(${target} PRIVATE -O0 -g0)
  endif()
endfunction()
