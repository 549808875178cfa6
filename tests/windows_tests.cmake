# Test programs that also build and run against the Windows DLL (under
# wine64). The others use POSIX-only facilities (fork, popen, symbolic links).
set(QV_WINDOWS_TESTS
  census_test
  chain_moves_test
  consistency_test
  energy_test
  evolver_test
  frame_test
  growth_test
  local_moves_property_test
  local_moves_test
  micelle_fast_test
  micelle_output_test
  move_driver_test
  radial_test
)
