# Tests that cannot run under wine, each as "<suite>:<Test.Name>" (a gtest pattern) with
# the reason above it. They are skipped in the Windows run only; on Linux they all run.
set(KAVRIX_WINDOWS_SKIPS
)
