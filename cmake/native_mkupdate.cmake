# The native mkupdate, which the Windows builds' tests run to build update executables: handed in
# by scripts/build.sh or the presets (CMakePresets.json), never looked for.
set(MKUPDATE_EXECUTABLE "" CACHE FILEPATH "The native mkupdate (build/host/tools/mkupdate/mkupdate)")
if(NOT MKUPDATE_EXECUTABLE)
  message(FATAL_ERROR "MKUPDATE_EXECUTABLE is not set: give the native mkupdate, as "
    "-DMKUPDATE_EXECUTABLE=build/host/tools/mkupdate/mkupdate, or configure with a preset "
    "(cmake --preset win, or win64), or build with scripts/build.sh")
endif()
