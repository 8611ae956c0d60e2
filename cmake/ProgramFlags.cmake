# The suite's programs compile in a fraction of the time at -O0, while the
# library they exercise keeps its optimisation (an all -O0 build runs slower).
function(korvel_program_flags target)
  if(KORVEL_PROGRAMS_UNOPTIMIZED)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()
