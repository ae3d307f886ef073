# zerk_lang_tables(TARGET RC file.rc FOLDER dir...): every dir/*.txt (UTF-8, "id<TAB>text" per line)
# becomes <name>.u16, the UTF-16LE table with byte-order mark and CR LF that the target's .rc
# names as a BINRES resource; the .rc is rebuilt when a table changes.
function(zerk_lang_tables target)
  cmake_parse_arguments(L "" "RC" "FOLDER" ${ARGN})
  list(TRANSFORM L_FOLDER APPEND /*.txt OUTPUT_VARIABLE patterns)
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_lang)
  set(outputs)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    set(out ${out_dir}/${name}.u16)
    add_custom_command(OUTPUT ${out}
                       COMMAND ${PROJECT_SOURCE_DIR}/tools/lib/langtable.sh ${src} ${out}
                       DEPENDS ${src} ${PROJECT_SOURCE_DIR}/tools/lib/langtable.sh
                       COMMENT "Language table ${name}" VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${target}_lang DEPENDS ${outputs})
  add_dependencies(${target} ${target}_lang)
  target_sources(${target} PRIVATE ${L_RC})
  set_source_files_properties(${L_RC} PROPERTIES OBJECT_DEPENDS "${outputs}")
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
