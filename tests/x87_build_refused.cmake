# Configures the engine for 32-bit x86 with x87 floating point in a scratch build tree and
# checks that compiling it stops with the engine's own message: x87 keeps float steps in
# extended precision and would give other bytes, so such a build must never produce a library.
#   cmake -DSOURCE_DIR=... -DSCRATCH_DIR=... -DTOOLCHAIN=... -P x87_build_refused.cmake
foreach(var SOURCE_DIR SCRATCH_DIR TOOLCHAIN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "x87_build_refused: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${SCRATCH_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${SCRATCH_DIR}"
    "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}"
    "-DCMAKE_C_FLAGS=-m32 -mfpmath=387" "-DCMAKE_CXX_FLAGS=-m32 -mfpmath=387"
    -DTOLVEX_BUILD_TESTS=OFF -DTOLVEX_BUILD_VIEWER=OFF
    -DTOLVEX_BUILD_COMMAND=OFF
  RESULT_VARIABLE configured OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the x87 build tree could not be configured:\n${log}")
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${SCRATCH_DIR}" --target tolvex_scaling
  RESULT_VARIABLE built OUTPUT_VARIABLE log ERROR_VARIABLE log)
file(REMOVE_RECURSE "${SCRATCH_DIR}")
if(built EQUAL 0)
  message(FATAL_ERROR "the engine compiled with x87 floating point; it must refuse:\n${log}")
endif()
string(FIND "${log}" "The engine needs floating-point expressions evaluated in their own type" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the x87 build failed, but not with the engine's message:\n${log}")
endif()
message(STATUS "the x87 build stopped with the engine's message")
