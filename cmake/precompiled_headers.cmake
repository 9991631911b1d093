# Precompiled headers: GoogleTest, cpp-httplib and Qt cost seconds of parsing
# in every file that includes them, far more than most of our files take to
# compile. Each family of targets that is built with the same flags shares one
# precompiled header (REUSE_FROM), so it is built once a build folder.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them, as the fuzz
# build does, which also shows a file that leans on a header it never names.

# ccache caches a file compiled against a precompiled header only when told
# that the header's macros and time stamps may be trusted; the header itself
# is part of what it hashes, so a changed header still misses.
if(NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
  foreach(lang C CXX)
    if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "ccache$")
      set(CMAKE_${lang}_COMPILER_LAUNCHER "${CMAKE_COMMAND}" -E env
          CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
          ${CMAKE_${lang}_COMPILER_LAUNCHER})
    endif()
  endforeach()
endif()

# The standard headers most of our files include.
set(meridax_std_headers
    <algorithm> <chrono> <cstdint> <cstdio> <cstring> <filesystem> <functional> <map> <memory>
    <optional> <string> <string_view> <vector>)

# The Qt classes the dialog layer and the windows are built from.
set(meridax_qt_headers
    <QApplication> <QButtonGroup> <QCheckBox> <QDialog> <QLabel> <QLineEdit> <QPainter> <QPlainTextEdit>
    <QProgressBar> <QPushButton> <QTextDocument> <QTextEdit> <QTimer> <QWidget>)

# HOST gets a precompiled header of HEADERS; each of REUSERS that exists uses
# HOST's instead of building its own.
function(meridax_shared_pch host)
  cmake_parse_arguments(arg "" "" "HEADERS;REUSERS" ${ARGN})
  if(NOT TARGET ${host})
    return()
  endif()
  target_precompile_headers(${host} PRIVATE ${arg_HEADERS})
  foreach(target IN LISTS arg_REUSERS)
    if(TARGET ${target})
      target_precompile_headers(${target} REUSE_FROM ${host})
    endif()
  endforeach()
endfunction()

# The test suites, named <folder>_tests, of the GoogleTest suites in tests/
# that are not built on Qt.
function(meridax_plain_test_suites out)
  meridax_targets_below("${PROJECT_SOURCE_DIR}/tests" targets)
  set(plain)
  foreach(target IN LISTS targets)
    if(NOT target MATCHES "_tests$")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT links MATCHES "meridax_gui")
      list(APPEND plain ${target})
    endif()
  endforeach()
  set(${out} ${plain} PARENT_SCOPE)
endfunction()

# Called once every target exists.
function(meridax_precompiled_headers)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  # The fuzz targets, not the replay driver beside them, are built on the core.
  get_property(fuzz_targets DIRECTORY "${PROJECT_SOURCE_DIR}/fuzz" PROPERTY BUILDSYSTEM_TARGETS)
  list(FILTER fuzz_targets EXCLUDE REGEX "^fuzz_replay_main$")
  # Not the console: its own quoted() would lose to std::quoted, which
  # <filesystem> brings along and argument lookup finds for a u16string.
  meridax_shared_pch(meridax_core
      HEADERS ${meridax_std_headers} <curl/curl.h>
      REUSERS meridax_signing meridax-sign ${fuzz_targets})
  meridax_shared_pch(meridax_server_lib
      HEADERS ${meridax_std_headers} <httplib.h>
      REUSERS meridax-server)
  meridax_shared_pch(meridax_gui
      HEADERS ${meridax_std_headers} ${meridax_qt_headers}
      REUSERS meridax)

  # The GUI suites get none: each compiles as one unity file (tests/) beside
  # an empty moc file, and even one header shared by both took longer to
  # build than it saved them.
  meridax_plain_test_suites(plain_suites)
  meridax_shared_pch(meridax_test_support
      HEADERS ${meridax_std_headers} <gtest/gtest.h> <httplib.h>
      REUSERS ${plain_suites})
endfunction()
