# The training run of the profile-guided build: the instrumented engine runs
# the console's bench in an empty directory (no torvan.ini), and the profile it
# writes is renamed for the engine's own objects.
#   cmake -DPROFILER=<instrumented torvan> -DPGO_DIR=<build>/pgo -P pgo-train.cmake
file(REMOVE_RECURSE ${PGO_DIR}/raw ${PGO_DIR}/use ${PGO_DIR}/run)
file(MAKE_DIRECTORY ${PGO_DIR}/raw ${PGO_DIR}/use ${PGO_DIR}/run)
file(WRITE ${PGO_DIR}/train.txt "bench\n")
# The console leaves at the end of its input through main, which writes the
# profile (its "quit" command ends the process at once).
execute_process(COMMAND ${PROFILER} INPUT_FILE ${PGO_DIR}/train.txt OUTPUT_FILE ${PGO_DIR}/train.log
                ERROR_FILE ${PGO_DIR}/train.log WORKING_DIRECTORY ${PGO_DIR}/run RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the profiling run of the engine failed (${rc}); see ${PGO_DIR}/train.log")
endif()
# Each profile file is named after its object's path: the instrumented
# objects live in torvan-profiler.dir, the engine's in torvan.dir.
file(GLOB profiles ${PGO_DIR}/raw/*.gcda)
if(NOT profiles)
  message(FATAL_ERROR "the profiling run of the engine wrote no profile into ${PGO_DIR}/raw")
endif()
foreach(f ${profiles})
  get_filename_component(name ${f} NAME)
  string(REPLACE "#torvan-profiler.dir#" "#torvan.dir#" name ${name})
  file(COPY_FILE ${f} ${PGO_DIR}/use/${name})
endforeach()
file(TOUCH ${PGO_DIR}/profile.stamp)
