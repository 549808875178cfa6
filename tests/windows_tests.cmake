# Test programs that also build and run against the Windows DLL (under wine64).
set(QV_WINDOWS_TESTS
  frame_test
)
