# meridax_runs_programs(TARGET PROGRAM...): TARGET starts each PROGRAM when it
# runs, so the programs are linked before TARGET is, and a build of TARGET
# alone brings them up to date (Ninja follows the files). Unlike
# add_dependencies this leaves TARGET's own files free to compile beside the
# programs' instead of after them, which had left one long test file
# compiling alone at the end of every build.
function(meridax_runs_programs target)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()
