# Compiler settings that every target of the project carries, set per target
# rather than for the whole directory tree, so that they stay visible on the
# target and do not leak into anything a find module or a subproject adds.

# Warnings, and with MERIDAX_WERROR the build stops at the first one. A
# precompiled header the compiler cannot use would otherwise cost the whole
# header's parse again in silence.
function(meridax_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Winvalid-pch)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O2 reports impossible overlaps inside std::string assignments
    # (GCC bug 105329); the warning says nothing about our code there. Its
    # out-of-bounds and overflow checks misread the same inlined copies, in
    # file after file once a precompiled header changes what gets inlined.
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-array-bounds -Wno-stringop-overflow)
  endif()
  if(MERIDAX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# With MERIDAX_SANITIZE, AddressSanitizer and UndefinedBehaviorSanitizer, and
# undefined behaviour ends the program rather than being reported and passed.
function(meridax_sanitizers target)
  if(NOT MERIDAX_SANITIZE)
    return()
  endif()
  target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's manual warns that the sanitizers' instrumentation makes
    # -Wmaybe-uninitialized misfire (it does, inside std::regex at -O1); the
    # build without sanitizers keeps the warning.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "OBJECT_LIBRARY")
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# The tests' own code is compiled without optimisation and with line tables
# only: it runs for seconds, but at -O2 with full debug info its GoogleTest
# and Qt instantiations took two thirds of the build. The code under test
# keeps the build type's flags; the options come after them, so they win.
function(meridax_test_code_flags target)
  get_target_property(dir ${target} SOURCE_DIR)
  if(dir MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")
    target_compile_options(${target} PRIVATE -O0 -g1)
  endif()
endfunction()

# Programs are linked by lld where the compiler can use it: it links the test
# suites in a fifth of the time the default linker takes.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld MERIDAX_LINKER_LLD)
function(meridax_linker target)
  get_target_property(type ${target} TYPE)
  if(MERIDAX_LINKER_LLD AND NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "OBJECT_LIBRARY")
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
endfunction()

# The targets defined in DIR and the folders below it.
function(meridax_targets_below dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    meridax_targets_below("${subdir}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Gives every compiled target under DIR the warnings and sanitizers, so that a
# target added later cannot be built without them.
function(meridax_apply_target_settings dir)
  meridax_targets_below("${dir}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      meridax_warnings(${target})
      meridax_sanitizers(${target})
      meridax_test_code_flags(${target})
      meridax_linker(${target})
    endif()
  endforeach()
endfunction()
