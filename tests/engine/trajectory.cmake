# The trajectory files read by the tools scientists use: trajectory_sample
# leaves a run directory with a trajectory and the library's snapshots of
# the same sweeps, and the pytest opens it with MDAnalysis and gsd.  The
# pytest runs only where Debian's Python has those packages and the build's
# programs run natively without sanitizers.
add_executable(trajectory_sample ${CMAKE_CURRENT_SOURCE_DIR}/trajectory_sample.cpp)
target_link_libraries(trajectory_sample PRIVATE quorvex_engine)
target_compile_definitions(trajectory_sample PRIVATE QV_LIBRARY_PATH="$<TARGET_FILE:Quorvex>")
target_compile_options(trajectory_sample PRIVATE ${QV_WARNINGS})
add_dependencies(trajectory_sample Quorvex)

set(QV_PYTHON /usr/bin/python3)
if(NOT CMAKE_CROSSCOMPILING AND NOT QV_SANITIZE AND EXISTS ${QV_PYTHON})
  execute_process(COMMAND ${QV_PYTHON} -c "import MDAnalysis, gsd.hoomd, pytest, numpy"
                  RESULT_VARIABLE qv_python_tools OUTPUT_QUIET ERROR_QUIET)
  if(qv_python_tools EQUAL 0)
    add_test(NAME trajectory_tools
             COMMAND ${QV_PYTHON} -m pytest -q -p no:cacheprovider
                     ${CMAKE_SOURCE_DIR}/python/tests/test_trajectory.py)
    set_tests_properties(trajectory_tools PROPERTIES TIMEOUT 900
      ENVIRONMENT "QV_TRAJECTORY_SAMPLE=$<TARGET_FILE:trajectory_sample>;PYTHONPATH=${CMAKE_SOURCE_DIR}/python")
  else()
    message(STATUS "trajectory_tools test skipped: ${QV_PYTHON} lacks MDAnalysis, gsd, pytest or numpy")
  endif()
endif()
