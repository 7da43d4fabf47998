# Included by the test scripts that work in a scratch folder of their own (-DSCRATCH=dir): the
# folder is emptied and made, and run(COMMAND...) runs a command in it, stops the script with
# the command and its output when it fails, and leaves the output in `run_output`.
if(NOT SCRATCH)
  message(FATAL_ERROR "${CMAKE_SCRIPT_MODE_FILE}: SCRATCH is not set")
endif()
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${SCRATCH} RESULT_VARIABLE status
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(JOIN " " shown ${ARGN})
    message(FATAL_ERROR "failed (${status}): ${shown}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()
