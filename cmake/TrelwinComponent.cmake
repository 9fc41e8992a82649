# The component libraries and the object registry live in one folder of the
# build, so that CreateObject finds lib<name>.so beside libplatform_automation.so.
set(TRELWIN_COMPONENT_DIR ${CMAKE_BINARY_DIR}/lib)

# trelwin_component(<target> <Library>) — a SHARED library registered as
# "<Library>.Class", built as lib<library lower-case>.so in the component folder.
function(trelwin_component target library)
  string(TOLOWER ${library} lower)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${lower}
    LIBRARY_OUTPUT_DIRECTORY ${TRELWIN_COMPONENT_DIR})
endfunction()
