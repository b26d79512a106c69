# libFuzzer targets of the readers: the KBM mesh reader, the deck reader with
# the keyword route, and the restart-dump reader. They need clang with its
# fuzzer runtime; without them the targets are left out (the build itself may
# use any compiler).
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
  set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
  file(MAKE_DIRECTORY ${fuzz_dir})

  # The readers call into the whole program (the mesh reader creates its
  # written files through the solver's result-file routine): the readers' own
  # sources are compiled with clang and its coverage instrumentation, the
  # rest is taken from the program's libraries. The readers end the run
  # through stop_code_ or exit, which the targets wrap.
  set(fuzz_program_libs
    -Wl,--start-group
    $<TARGET_FILE:korvane_main_lib> $<TARGET_FILE:korvane_solver> $<TARGET_FILE:korvane_input_parser>
    $<TARGET_FILE:korvane_python> $<TARGET_FILE:korvane_zel_output> $<TARGET_FILE:korvane_io>
    $<TARGET_FILE:korvane_gpu>
    -Wl,--end-group
    ${LZ4_LINK_LIBRARIES} ${TOMLPP_LINK_LIBRARIES} ${SECCOMP_LINK_LIBRARIES} ${Python3_LIBRARIES}
    -Wl,-rpath,${Python3_RUNTIME_LIBRARY_DIRS} -ldl -lpthread -Wl,--wrap=exit -Wl,--wrap=stop_code_)
  set(fuzz_program_deps korvane_main_lib korvane_solver korvane_input_parser korvane_python korvane_zel_output
      korvane_io korvane_gpu)

  # Instrumented objects of a list of sources, one custom command each.
  function(korvane_fuzz_objects out_var target)
    set(objs)
    foreach(src ${ARGN})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
      string(REPLACE "/" "_" name ${rel})
      set(obj ${fuzz_dir}/${target}.objs/${name}.o)
      add_custom_command(
        OUTPUT ${obj}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${fuzz_dir}/${target}.objs
        COMMAND ${KORVANE_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined
                -fno-sanitize-recover=undefined -I${CMAKE_SOURCE_DIR} -MD -MF ${obj}.d -c ${src} -o ${obj}
        DEPENDS ${src}
        DEPFILE ${obj}.d
        COMMENT "Compiling ${rel} for ${target}")
      list(APPEND objs ${obj})
    endforeach()
    set(${out_var} ${objs} PARENT_SCOPE)
  endfunction()

  # A fuzz target built from instrumented sources and linked against the
  # program's libraries.
  function(korvane_fuzz_program_target target comment)
    korvane_fuzz_objects(objs ${target} ${ARGN})
    add_custom_command(
      OUTPUT ${fuzz_dir}/${target}
      COMMAND ${KORVANE_CLANGXX} -fsanitize=fuzzer,address,undefined ${objs} ${fuzz_program_libs}
              -o ${fuzz_dir}/${target}
      DEPENDS ${objs} ${fuzz_program_deps}
      COMMAND_EXPAND_LISTS
      COMMENT "Linking the ${comment} fuzz target")
    add_custom_target(${target} DEPENDS ${fuzz_dir}/${target})
  endfunction()

  file(GLOB deck_reader_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/input_parser/*.cpp
       ${CMAKE_SOURCE_DIR}/solver/deck/*.cpp)
  korvane_fuzz_program_target(kbm_reader_fuzz "KBM reader"
                              ${CMAKE_SOURCE_DIR}/tests/fuzz/kbm_reader_fuzz.cpp ${CMAKE_SOURCE_DIR}/io/kbm.cpp)
  korvane_fuzz_program_target(deck_reader_fuzz "deck reader"
                              ${CMAKE_SOURCE_DIR}/tests/fuzz/deck_reader_fuzz.cpp ${deck_reader_srcs})
  korvane_fuzz_program_target(dump_reader_fuzz "restart-dump reader"
                              ${CMAKE_SOURCE_DIR}/tests/fuzz/dump_reader_fuzz.cpp
                              ${CMAKE_SOURCE_DIR}/solver/store/dump.cpp)
  message(STATUS "Fuzz targets: kbm_reader_fuzz, deck_reader_fuzz, dump_reader_fuzz (${KORVANE_CLANGXX})")
else()
  message(STATUS "Fuzz targets left out: no clang with libFuzzer")
endif()
