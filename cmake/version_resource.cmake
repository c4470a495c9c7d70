# orlin_version_resource(TARGET DESCRIPTION): gives a Windows binary the
# version resource of module/version.rc, with its own file description. The
# internal name and original file name are the target's output name and file
# name, so the resource follows a rename of the target's output.
function(orlin_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type VFT_APP)
  else()
    set(file_type VFT_DLL)
  endif()
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  file(GENERATE OUTPUT ${stub} CONTENT
"#define ORLIN_RC_DESCRIPTION \"${description}\"
#define ORLIN_RC_INTERNAL_NAME \"$<TARGET_FILE_BASE_NAME:${target}>\"
#define ORLIN_RC_FILE_NAME \"$<TARGET_FILE_NAME:${target}>\"
#define ORLIN_RC_FILE_TYPE ${file_type}
#include \"module/version.rc\"
")
  target_sources(${target} PRIVATE ${stub})
  set_source_files_properties(${stub} PROPERTIES OBJECT_DEPENDS
    "${CMAKE_SOURCE_DIR}/module/version.rc;${CMAKE_SOURCE_DIR}/module/version.h")
endfunction()
