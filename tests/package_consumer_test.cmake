# Installs the project into a temporary prefix and builds two small outside programs against it,
# one in C++ and one in C, once through find_package(TolvexResizer) and once through pkg-config,
# then runs them; and imports the installed Python module when the build made one.
#   cmake -DSCRATCH=dir -DCONSUMER_DIR=dir -DCXX=compiler -DCC=compiler [-DPYTHON=interpreter]
#         (-DBUILD_DIR=an existing build tree | -DSOURCE_DIR=src -DSHARED=ON|OFF for a fresh one)
#         -P package_consumer_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/scratch_tree.cmake)

set(prefix ${SCRATCH}/prefix)

if(NOT BUILD_DIR)
  # A build of its own with the other kind of libraries, programs included.
  set(BUILD_DIR ${SCRATCH}/build)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=${SHARED} -DTOLVEX_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_C_COMPILER=${CC})
  run(${CMAKE_COMMAND} --build ${BUILD_DIR} -j 4)
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Only the public headers are there, and the consumer below compiles against nothing else.
file(GLOB headers RELATIVE ${prefix}/include/tolvex ${prefix}/include/tolvex/*)
list(SORT headers)
set(public Bitmap.h GraphicsDefs.h Rect.h Screen.h ScreenPalette.h SupportDefs.h tolvex.h
  tolvex_engine.h tolvex_resizer.h)
if(NOT headers STREQUAL public)
  message(FATAL_ERROR "installed headers: ${headers}\nexpected: ${public}")
endif()

# A shared library is installed under its versioned name (libtolvex_c.so.0.1.0, which programs
# record as libtolvex_c.so.0), the bare name only a link to it.
file(GLOB shared_libraries ${prefix}/lib*/libtolvex*.so)
foreach(library IN LISTS shared_libraries)
  if(NOT IS_SYMLINK ${library})
    message(FATAL_ERROR "${library} is installed without a versioned name")
  endif()
endforeach()

# Through the CMake package.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${SCRATCH}/with-cmake -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${SCRATCH}/with-cmake)
run(${SCRATCH}/with-cmake/consumer)
message(STATUS "find_package consumer: ${run_output}")
run(${SCRATCH}/with-cmake/consumer_c)
message(STATUS "find_package C consumer: ${run_output}")

# Through pkg-config, with nothing but the flags it gives.
file(GLOB_RECURSE pc_files ${prefix}/*/tolvex-resizer.pc)
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one tolvex-resizer.pc under ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(pkg-config --cflags --libs tolvex-resizer)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(pkg-config --variable=libdir tolvex-resizer)
string(STRIP "${run_output}" libdir)
run(${CXX} -std=c++20 ${CONSUMER_DIR}/consumer.cpp ${flags} -Wl,-rpath,${libdir}
  -o ${SCRATCH}/consumer-pkg-config)
run(${SCRATCH}/consumer-pkg-config)
message(STATUS "pkg-config consumer (${flags}): ${run_output}")
run(${CC} -std=c99 -Wall -Wextra -Wpedantic -Werror ${CONSUMER_DIR}/consumer_c.c ${flags}
  -Wl,-rpath,${libdir} -o ${SCRATCH}/consumer-c-pkg-config)
# The same program as C++, for the header's C++ callers (a C-style cast would warn there).
run(pkg-config --cflags tolvex-resizer)
string(STRIP "${run_output}" cflags)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
run(${CXX} -std=c++20 -x c++ -Wall -Wextra -Wpedantic -Wold-style-cast -Werror -fsyntax-only
  ${CONSUMER_DIR}/consumer_c.c ${cflags})
run(${SCRATCH}/consumer-c-pkg-config)
message(STATUS "pkg-config C consumer: ${run_output}")

# The Python module, where the build made one: installed under the prefix, and importable from
# there by the interpreter it was built for, from outside the source and build trees.
file(GLOB_RECURSE built_modules ${BUILD_DIR}/python/_tolvex*.so)
if(built_modules)
  file(GLOB_RECURSE modules ${prefix}/lib*/_tolvex*.so)
  list(LENGTH modules module_count)
  if(NOT module_count EQUAL 1)
    message(FATAL_ERROR "expected one installed Python module under ${prefix}, found: ${modules}")
  endif()
  get_filename_component(package ${modules} DIRECTORY)
  get_filename_component(site ${package} DIRECTORY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${site} ${PYTHON} -c
    "import numpy, tolvex; print(tolvex.__file__, tolvex.__version__, tolvex.resize(numpy.full((2, 2, 3), 200, numpy.uint8), (3, 3))[2, 2], hasattr(tolvex, 'resize_file'))"
    WORKING_DIRECTORY ${SCRATCH} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0 OR NOT out MATCHES "^${site}/tolvex")
    message(FATAL_ERROR "the installed Python module does not import from ${site}:\n${out}")
  endif()
  message(STATUS "installed Python module: ${out}")
endif()

# The installed programs start from the prefix (their libraries found beside them).
foreach(program tolvex-resize tolvex-resizer-demo)
  if(EXISTS ${BUILD_DIR}/tools/${program} OR EXISTS ${BUILD_DIR}/viewer/${program})
    if(NOT EXISTS ${prefix}/bin/${program})
      message(FATAL_ERROR "${program} was built but not installed")
    endif()
  endif()
endforeach()
file(GLOB programs ${prefix}/bin/*)
foreach(program IN LISTS programs)
  run(ldd ${program})
  if(run_output MATCHES "not found")
    message(FATAL_ERROR "${program} misses a library:\n${run_output}")
  endif()
endforeach()
if(EXISTS ${prefix}/bin/tolvex-resize)
  run(${prefix}/bin/tolvex-resize --help)
endif()
