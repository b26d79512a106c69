# Copies the script packages fetched by scripts/install-deps (RestrictedPython)
# into pylibs/ beside the program. Nothing to copy: the in-process
# interpreter reports the missing package when deck code needs it.
if(EXISTS "${SRC}/RestrictedPython")
  file(COPY "${SRC}/RestrictedPython" DESTINATION "${DST}" PATTERN "__pycache__" EXCLUDE)
endif()
file(MAKE_DIRECTORY "${DST}")
