if(KORVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(KORVEL_FUZZ_COVERAGE_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
if(KORVEL_BUILD_FUZZ)
  add_link_options(-fsanitize=address,undefined)
endif()
# A build for fuzzing alone instruments everything it compiles.
if(KORVEL_BUILD_FUZZ AND NOT KORVEL_SANITIZE)
  add_compile_options(${KORVEL_FUZZ_COVERAGE_FLAGS})
endif()

# In the sanitizer build that also serves the harnesses, the fuzzer's coverage
# goes only to the code they exercise: the library and the harnesses. The test
# programs' own files compile and run faster without it.
function(korvel_fuzz_coverage target)
  if(KORVEL_BUILD_FUZZ AND KORVEL_SANITIZE)
    target_compile_options(${target} PRIVATE ${KORVEL_FUZZ_COVERAGE_FLAGS})
  endif()
endfunction()
