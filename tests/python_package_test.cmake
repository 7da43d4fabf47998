# pip install . as a newcomer does it offline: the source tree copied without build folders, a
# fresh virtual environment that sees the system's packages (numpy, setuptools), pip without
# build isolation or an index; then the module imports from the environment, outside both trees.
#   cmake -DSOURCE_DIR=src -DSCRATCH=dir -DPYTHON=interpreter -P python_package_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/scratch_tree.cmake)

file(MAKE_DIRECTORY ${SCRATCH}/source)
file(GLOB entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^(build.*|\\.git)$")
    file(COPY ${SOURCE_DIR}/${entry} DESTINATION ${SCRATCH}/source)
  endif()
endforeach()

set(venv ${SCRATCH}/venv)
run(${PYTHON} -m venv --system-site-packages ${venv})
run(${CMAKE_COMMAND} -E env CMAKE_BUILD_PARALLEL_LEVEL=4
  ${venv}/bin/python -m pip install --no-build-isolation --no-index ${SCRATCH}/source)
run(${venv}/bin/python -c [=[
import numpy, tolvex, sys
assert tolvex.__file__.startswith(sys.prefix), tolvex.__file__
image = numpy.zeros((3, 2, 4), numpy.uint8)
image[:, 0] = 255
open("sample.ppm", "wb").write(b"P6 2 1 255\n" + bytes(range(6)))
pixels, metadata = tolvex.read_image("sample.ppm")
print(tolvex.__file__, tolvex.__version__, tolvex.resize(image, (1, 1)).tolist(),
      tolvex.zoom(image, steps=2).shape, pixels.shape, metadata["format"])
]=])
message(STATUS "pip-installed module: ${run_output}")
