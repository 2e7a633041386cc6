# One option away: -DTEVRA_SANITIZE=address,undefined or -DTEVRA_SANITIZE=thread.
if(TEVRA_SANITIZE)
  add_compile_options(-fsanitize=${TEVRA_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${TEVRA_SANITIZE})
  if(TEVRA_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# Line coverage of what the fuzz targets reach (./run fuzz --coverage): the
# targets carry clang's profile counters besides their fuzzing instrumentation.
option(TEVRA_FUZZ_COVERAGE "Fuzz targets record line coverage (llvm-cov)" OFF)

# libFuzzer targets: tevra_fuzzer(<name> <sources...> LIBS <libs...>)
function(tevra_fuzzer name)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  add_executable(${name} ${F_UNPARSED_ARGUMENTS})
  # The fuzzing-build macro is libFuzzer's convention: code may fix its random
  # choices under it (see randomNonce) so that mutated inputs reach deeper.
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=undefined -Wno-string-plus-int -g -O1)
  target_compile_definitions(${name} PRIVATE FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(TEVRA_FUZZ_COVERAGE)
    target_compile_options(${name} PRIVATE -fprofile-instr-generate -fcoverage-mapping)
    target_link_options(${name} PRIVATE -fprofile-instr-generate)
  endif()
  # `cmake --build <dir> --target fuzzers` builds the targets and nothing else.
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()
