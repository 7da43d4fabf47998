# What `cmake --install` puts in place: the bitmap layer, the engine and its C interface as
# libraries with their headers, a CMake package and a pkg-config file for them, and the programs.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TOLVEX_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/tolvex)
# The public headers only: the bitmap layer's, the engine's three functions and its run
# settings, and the C interface. The engine's planning and kernel headers stay inside.
set(TOLVEX_PUBLIC_HEADERS
  ${PROJECT_SOURCE_DIR}/platform/bitmap/Bitmap.h
  ${PROJECT_SOURCE_DIR}/platform/bitmap/GraphicsDefs.h
  ${PROJECT_SOURCE_DIR}/platform/bitmap/Rect.h
  ${PROJECT_SOURCE_DIR}/platform/bitmap/Screen.h
  ${PROJECT_SOURCE_DIR}/platform/bitmap/ScreenPalette.h
  ${PROJECT_SOURCE_DIR}/platform/bitmap/SupportDefs.h
  ${PROJECT_SOURCE_DIR}/scaling/tolvex_resizer.h
  ${PROJECT_SOURCE_DIR}/scaling/tolvex_engine.h
  ${PROJECT_SOURCE_DIR}/capi/tolvex.h)
set(TOLVEX_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TolvexResizer)
get_target_property(_tolvex_scaling_type tolvex_scaling TYPE)
if(_tolvex_scaling_type STREQUAL "STATIC_LIBRARY")
  set(TOLVEX_STATIC TRUE)
else()
  set(TOLVEX_STATIC FALSE)
endif()

# Installed shared libraries and programs find the libraries beside them wherever the prefix is.
file(RELATIVE_PATH _tolvex_bin_to_lib
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})

# Programs include them as <tolvex/Bitmap.h>, so that a header of their own with the same name
# cannot stand in for ours, nor ours for theirs: installed under include/tolvex/ with include/
# on the search path, and in the build tree (for a project that adds this one as a
# subdirectory) copied into include/tolvex/ of the build folder. The headers include each
# other in quotes, which finds them beside each other in both places.
foreach(header IN LISTS TOLVEX_PUBLIC_HEADERS)
  get_filename_component(name ${header} NAME)
  configure_file(${header} ${PROJECT_BINARY_DIR}/include/tolvex/${name} COPYONLY)
endforeach()
foreach(library tolvex_bitmap tolvex_scaling tolvex_c)
  target_include_directories(${library} PUBLIC $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>)
endforeach()

set_target_properties(tolvex_bitmap PROPERTIES EXPORT_NAME bitmap
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN")
set_target_properties(tolvex_scaling PROPERTIES EXPORT_NAME scaling
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN")
set_target_properties(tolvex_c PROPERTIES EXPORT_NAME c
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN")
install(TARGETS tolvex_bitmap tolvex_scaling tolvex_c EXPORT TolvexResizerTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${TOLVEX_PUBLIC_HEADERS} DESTINATION ${TOLVEX_INCLUDE_DIR})

# What the engine links besides our own libraries, as a CMake package asks for it and as a
# pkg-config link line. A static engine hands these on to every program that links it; a
# shared one carries them itself. A dependency missing here stops the configuration, so the
# package cannot silently fall behind the engine.
set(TOLVEX_FIND_DEPENDENCIES "")
set(TOLVEX_PKGCONFIG_LIBS "")
get_target_property(_tolvex_engine_links tolvex_scaling LINK_LIBRARIES)
foreach(_link IN LISTS _tolvex_engine_links)
  if(_link MATCHES "^tolvex_")
    continue()
  elseif(_link STREQUAL "hwy::hwy")
    string(APPEND TOLVEX_FIND_DEPENDENCIES "  find_dependency(hwy CONFIG)\n")
    string(APPEND TOLVEX_PKGCONFIG_LIBS " -lhwy")
  elseif(_link STREQUAL "OpenMP::OpenMP_CXX")
    string(APPEND TOLVEX_FIND_DEPENDENCIES "  find_dependency(OpenMP COMPONENTS CXX)\n")
    string(APPEND TOLVEX_PKGCONFIG_LIBS " ${OpenMP_CXX_FLAGS}")
  elseif(_link STREQUAL "Threads::Threads")
    string(APPEND TOLVEX_FIND_DEPENDENCIES "  find_dependency(Threads)\n")
    string(APPEND TOLVEX_PKGCONFIG_LIBS " -pthread")
  else()
    message(FATAL_ERROR "The engine links ${_link}, which cmake/TolvexInstall.cmake does not "
      "yet hand on to the installed package and pkg-config file: add it there.")
  endif()
endforeach()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/package/TolvexResizerConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/TolvexResizerConfig.cmake
  INSTALL_DESTINATION ${TOLVEX_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/TolvexResizerConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(EXPORT TolvexResizerTargets NAMESPACE TolvexResizer:: DESTINATION ${TOLVEX_PACKAGE_DIR})
install(FILES
  ${CMAKE_BINARY_DIR}/package/TolvexResizerConfig.cmake
  ${CMAKE_BINARY_DIR}/package/TolvexResizerConfigVersion.cmake
  DESTINATION ${TOLVEX_PACKAGE_DIR})

# pkg-config: the prefix is found from the file's own place, so any install prefix works.
file(RELATIVE_PATH TOLVEX_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TOLVEX_PC_TO_PREFIX "${TOLVEX_PC_TO_PREFIX}")
if(TOLVEX_STATIC)
  # A C program links the static C++ libraries with the C compiler, which adds neither.
  set(TOLVEX_PC_LIBS "${TOLVEX_PKGCONFIG_LIBS} -lstdc++ -lm")
  set(TOLVEX_PC_LIBS_PRIVATE "")
else()
  set(TOLVEX_PC_LIBS "")
  set(TOLVEX_PC_LIBS_PRIVATE "${TOLVEX_PKGCONFIG_LIBS}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/tolvex-resizer.pc.in
  ${CMAKE_BINARY_DIR}/package/tolvex-resizer.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/tolvex-resizer.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The programs, and any of our own shared libraries that they need beyond the two above.
function(tolvex_shared_dependencies target out)
  set(found "")
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(link IN LISTS links)
    if(TARGET ${link} AND link MATCHES "^tolvex_" AND NOT link MATCHES "^tolvex_(bitmap|scaling|c)$")
      get_target_property(type ${link} TYPE)
      if(type STREQUAL "SHARED_LIBRARY")
        list(APPEND found ${link})
      endif()
      tolvex_shared_dependencies(${link} more)
      list(APPEND found ${more})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(_tolvex_programs "")
foreach(program tolvex-resize tolvex-resizer-demo)
  if(TARGET ${program})
    list(APPEND _tolvex_programs ${program})
  endif()
endforeach()
set(_tolvex_program_libraries "")
foreach(program IN LISTS _tolvex_programs)
  set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${_tolvex_bin_to_lib}")
  tolvex_shared_dependencies(${program} libraries)
  list(APPEND _tolvex_program_libraries ${libraries})
endforeach()
list(REMOVE_DUPLICATES _tolvex_program_libraries)
foreach(library IN LISTS _tolvex_program_libraries)
  set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN"
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endforeach()
if(_tolvex_program_libraries)
  install(TARGETS ${_tolvex_program_libraries} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(_tolvex_programs)
  install(TARGETS ${_tolvex_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
