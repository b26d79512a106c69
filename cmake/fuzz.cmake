# libFuzzer target of the KBM reader. It needs clang with its fuzzer runtime;
# without them the target is left out (the build itself may use any compiler).
find_program(KORVANE_CLANGXX NAMES clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14)
set(KORVANE_FUZZ_AVAILABLE OFF)
if(KORVANE_CLANGXX)
  set(probe_dir ${CMAKE_BINARY_DIR}/fuzz_probe)
  file(MAKE_DIRECTORY ${probe_dir})
  file(WRITE ${probe_dir}/probe.cpp
       "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(
    COMMAND ${KORVANE_CLANGXX} -fsanitize=fuzzer,address ${probe_dir}/probe.cpp -o ${probe_dir}/probe
    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(KORVANE_FUZZ_AVAILABLE ON)
  endif()
endif()

if(KORVANE_FUZZ_AVAILABLE)
  set(fuzz_out ${CMAKE_BINARY_DIR}/fuzz/kbm_reader_fuzz)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(fuzz_srcs ${CMAKE_SOURCE_DIR}/tests/fuzz/kbm_reader_fuzz.cpp ${CMAKE_SOURCE_DIR}/io/kbm.cpp)
  add_custom_command(
    OUTPUT ${fuzz_out}
    COMMAND ${KORVANE_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -I${CMAKE_SOURCE_DIR} ${fuzz_srcs} ${LZ4_LINK_LIBRARIES} -o ${fuzz_out}
    DEPENDS ${fuzz_srcs} ${CMAKE_SOURCE_DIR}/io/kbm.h
    COMMENT "Building the KBM reader fuzz target with clang")
  add_custom_target(kbm_reader_fuzz DEPENDS ${fuzz_out})
  message(STATUS "KBM reader fuzz target: kbm_reader_fuzz (${KORVANE_CLANGXX})")
else()
  message(STATUS "KBM reader fuzz target left out: no clang with libFuzzer")
endif()
