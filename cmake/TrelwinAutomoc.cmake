# AUTOMOC is on for every target, but most targets (the tests above all) hold
# no class that moc has to see, and for each of them AUTOMOC still scans the
# sources, compiles an empty mocs_compilation.cpp and waits for every library
# the target links before its own sources may start. trelwin_moc_where_needed()
# turns it off for the targets none of whose files moc would read: a source, or
# the header beside a source of the same name (foo.h, foo_p.h), that declares
# a Q_OBJECT, Q_GADGET, Q_NAMESPACE or Q_PLUGIN_METADATA class or includes a
# moc file. Run once the whole tree is declared, so that a target or source
# added anywhere in the usual way is judged as well.
function(_trelwin_needs_moc target result)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(${result} FALSE PARENT_SCOPE)
  if(NOT sources)
    return()
  endif()
  foreach(source ${sources})
    if(source MATCHES "\\$<")
      # Known only at generation: leave it to AUTOMOC.
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${dir}")
    get_filename_component(stem "${path}" NAME_WLE)
    get_filename_component(folder "${path}" DIRECTORY)
    foreach(file "${path}" "${folder}/${stem}.h" "${folder}/${stem}_p.h" "${folder}/${stem}.hpp")
      if(EXISTS "${file}" AND NOT IS_DIRECTORY "${file}")
        file(STRINGS "${file}" hits
          REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA|#[ \t]*include[ \t]+[\"<](moc_[^\">]*|[^\">]*\\.moc)[\">]")
        if(hits)
          set(${result} TRUE PARENT_SCOPE)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

function(trelwin_moc_where_needed)
  set(dirs "${CMAKE_SOURCE_DIR}")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(automoc ${target} AUTOMOC)
      if(automoc AND NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
        _trelwin_needs_moc(${target} needed)
        if(NOT needed)
          set_target_properties(${target} PROPERTIES AUTOMOC OFF)
        endif()
      endif()
    endforeach()
  endwhile()
endfunction()
