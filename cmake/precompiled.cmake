# Nearly every unit parses <windows.h>, and every test GoogleTest, which costs more than most units'
# own code: every C++ target of the project reuses one precompiled header (the tests one with
# GoogleTest). A unit whose flags differ from the holder's (a target's own definitions) gets no use of
# it and parses the headers as before, so the result never depends on it.
#
# Loading that header (over 100 MB) and starting the compiler cost more than many units' own code too:
# every target of the project is also a unity build, ZERK_UNITY_BATCH of its .cpp files compiled as
# one unit. The files of a batch share one scope, so two files of a target must not give one name two
# meanings (a static function, a name in an unnamed namespace, a macro, a using-directive); a file
# that must keep its own is marked SKIP_UNITY_BUILD_INCLUSION where its target is made.
# -DZERK_UNITY_BUILD=OFF builds every file alone.
option(ZERK_UNITY_BUILD "Compile the project's .cpp files in batches (unity build)" ON)
set(ZERK_UNITY_BATCH 16 CACHE STRING "Files of a target compiled as one unit in a unity build")

function(zerk_precompile_all)
  add_library(zerk_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_precompile_headers(zerk_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/pch.h>")
  set(_holders zerk_pch)
  if(TARGET GTest::gtest)
    add_library(zerk_test_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
    target_link_libraries(zerk_test_pch PRIVATE GTest::gtest)
    target_precompile_headers(zerk_test_pch PRIVATE
                              "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/pch-test.h>")
    list(APPEND _holders zerk_test_pch)
  endif()
  _zerk_precompile_dir(${PROJECT_SOURCE_DIR} "${_holders}")
endfunction()

function(_zerk_precompile_dir dir holders)
  if(dir MATCHES "/third_party(/|$)" OR dir MATCHES "^/usr/")
    return()
  endif()
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${_targets})
    if(t IN_LIST holders)
      continue()
    endif()
    get_target_property(_type ${t} TYPE)
    if(NOT _type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(_sources ${t} SOURCES)
    if(NOT _sources MATCHES "\\.cpp(;|$)")
      continue()
    endif()
    if(ZERK_UNITY_BUILD)
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZERK_UNITY_BATCH})
    endif()
    get_target_property(_links ${t} LINK_LIBRARIES)
    if(TARGET zerk_test_pch AND _links MATCHES "GTest::")
      target_precompile_headers(${t} REUSE_FROM zerk_test_pch)
    else()
      target_precompile_headers(${t} REUSE_FROM zerk_pch)
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${_subdirs})
    _zerk_precompile_dir(${sub} "${holders}")
  endforeach()
endfunction()
