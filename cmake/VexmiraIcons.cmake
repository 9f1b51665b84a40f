# The interface's icons are SVG files. Where the target's Qt has no SVG support (the Windows SDK
# has no Qt SVG: the archive serves no source of it for Qt's release), VEXMIRA_ICON_RENDERER, a
# tool of the build machine that draws them with the build machine's Qt SVG, renders each one to
# a PNG at build time. The PNG keeps the SVG's resource name: Qt's image reader tells a PNG by its
# content, so every QML address stays as it is, and the icons look as they do on Linux.
set(VEXMIRA_ICON_RENDERER "" CACHE FILEPATH
  "A build-machine tool (render-icon SVG PNG SIZE) that renders the SVG icons to PNG")
# Pixels on the longer side: the largest icon shown is 48 px, sharp up to 250 % scaling.
set(VEXMIRA_ICON_PIXELS 128)

# vexmira_add_icons(TARGET RESOURCE_NAME PREFIX FILES...): FILES relative to the current folder.
function(vexmira_add_icons target resource prefix)
  if(NOT VEXMIRA_ICON_RENDERER)
    qt_add_resources(${target} ${resource} PREFIX ${prefix} FILES ${ARGN})
    return()
  endif()
  set(files)
  foreach(file IN LISTS ARGN)
    if(NOT file MATCHES "\\.svg$")
      list(APPEND files ${file})
      continue()
    endif()
    set(png ${CMAKE_CURRENT_BINARY_DIR}/rendered/${file}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/rendered/icons
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
              ${VEXMIRA_ICON_RENDERER} ${CMAKE_CURRENT_SOURCE_DIR}/${file} ${png} ${VEXMIRA_ICON_PIXELS}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${file} ${VEXMIRA_ICON_RENDERER}
      VERBATIM)
    set_source_files_properties(${png} PROPERTIES QT_RESOURCE_ALIAS ${file})
    list(APPEND files ${png})
  endforeach()
  qt_add_resources(${target} ${resource} PREFIX ${prefix} FILES ${files})
endfunction()
