# zerk_pictures(TARGET PROGRAM): draws the pictures of resources/PROGRAM/pictures.txt at build time
# (tools/build/pictures.py on Debian's python3-pil) and adds their .rc to the target. The folder of the
# output also holds pictures.inc, the table as C++ initialisers {id, kind, width, height}.
find_program(ZERK_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT ZERK_PYTHON3)
  find_program(ZERK_PYTHON3 python3 REQUIRED)
endif()

function(zerk_pictures target program)
  set(table ${PROJECT_SOURCE_DIR}/resources/${program}/pictures.txt)
  set(out_dir ${CMAKE_BINARY_DIR}/pictures/${program})
  if(NOT TARGET pictures_${program})
    add_custom_command(OUTPUT ${out_dir}/pictures.rc ${out_dir}/pictures.inc
                       COMMAND ${ZERK_PYTHON3} ${PROJECT_SOURCE_DIR}/tools/build/pictures.py ${table} ${out_dir}
                       DEPENDS ${table} ${PROJECT_SOURCE_DIR}/tools/build/pictures.py
                       COMMENT "Pictures of ${program}" VERBATIM)
    add_custom_target(pictures_${program} DEPENDS ${out_dir}/pictures.rc ${out_dir}/pictures.inc)
  endif()
  add_dependencies(${target} pictures_${program})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_pictures.rc)
  file(WRITE ${rc}.in "#include \"pictures.rc\"\n")
  configure_file(${rc}.in ${rc} COPYONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${out_dir}/pictures.rc)
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
