# Run by CPack on its staging folder before it packs it: Debian carries manual pages compressed,
# -n so that the same pages make the same package. A plain install keeps them as they are.
# Each package is staged in a folder of its own below it (the component's).
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${page}")
  endif()
endforeach()
