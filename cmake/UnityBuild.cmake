# A one-off build (the suite's) spends most of its time on the headers and
# templates every file repeats; compiled in batches, each batch pays for them
# once. File-local names must then differ across the files of a target.
function(korvel_unity_build target)
  if(KORVEL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 32)
  endif()
endfunction()
