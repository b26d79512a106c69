# The interpreter's standard library beside the program, in lib/pythonX.Y,
# as real files: links (the Debian layout links files into /etc) are
# followed, so nothing in the bundle points outside it. Tests, IDE and GUI
# packages and installed site packages are left out. Done once per source.
# SRC: the interpreter's standard library; DST: <build>/lib/pythonX.Y.
set(stamp "${DST}/.korvane-bundle")
if(EXISTS "${stamp}")
  file(READ "${stamp}" done)
  if(done STREQUAL "${SRC}" AND IS_DIRECTORY "${DST}/lib-dynload")
    return()
  endif()
endif()
if(NOT IS_DIRECTORY "${SRC}/encodings")
  message(FATAL_ERROR "No Python standard library in ${SRC}")
endif()
file(REMOVE_RECURSE "${DST}")
file(MAKE_DIRECTORY "${DST}")
execute_process(
  COMMAND tar -C "${SRC}" -chf - --exclude=./test --exclude=./site-packages --exclude=./dist-packages
          --exclude=__pycache__ --exclude=./idlelib --exclude=./tkinter --exclude=./turtledemo
          --exclude=./ensurepip --exclude=./config-* --exclude=*.a --exclude=*.pyc .
  COMMAND tar -C "${DST}" -xf -
  RESULT_VARIABLE results RESULTS_VARIABLE all_results)
if(NOT IS_DIRECTORY "${DST}/encodings" OR NOT IS_DIRECTORY "${DST}/lib-dynload")
  message(FATAL_ERROR "Copying the Python standard library from ${SRC} failed (${all_results})")
endif()
file(WRITE "${stamp}" "${SRC}")
