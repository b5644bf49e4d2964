# Stops the page build when ui/node_modules was not installed from the current
# lock file; scripts/setup installs it and leaves the lock file's hash beside it.
file(SHA256 "${UI_DIR}/package-lock.json" lock_sum)
set(stamp "${UI_DIR}/node_modules/.torvane-lock-sum")
set(installed_sum "")
if(EXISTS "${stamp}")
  file(READ "${stamp}" installed_sum)
  string(STRIP "${installed_sum}" installed_sum)
endif()
if(NOT installed_sum STREQUAL lock_sum)
  message(FATAL_ERROR "ui/node_modules does not match ui/package-lock.json: run scripts/setup")
endif()
