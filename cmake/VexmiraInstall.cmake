# Installing the program like a desktop program, and its Debian package (cpack -G DEB).
# Only the program, its sound module and vexmira-adb are installed, with their desktop entry, icons, AppStream
# metadata and manual pages; the simulator, tests and benchmarks never are. The interface's
# QML and images are compiled into the program, so the installed layout needs nothing else.
include(GNUInstallDirs)

set(VEXMIRA_HOMEPAGE "https://vexmira.org" CACHE STRING "The project's home page")
set(VEXMIRA_SCREENSHOT_URL "${VEXMIRA_HOMEPAGE}/screenshots" CACHE STRING
    "Where the images of docs/screenshots/ are published, for the AppStream metadata")
set(VEXMIRA_MAINTAINER "Vexmira maintainers <maintainers@vexmira.org>" CACHE STRING
    "The Debian package's maintainer")
set(VEXMIRA_APP_ID org.vexmira.Vexmira)

function(vexmira_install)
  # A development build pushes whatever VEXMIRA_DEV_SERVER_FILE names: it is never installed
  # or packaged (CPack installs first, so this stops both).
  if(VEXMIRA_DEVELOPMENT)
    install(CODE "message(FATAL_ERROR \"This build is configured for development (VEXMIRA_DEVELOPMENT=ON) and is never installed or packaged: configure with -DVEXMIRA_DEVELOPMENT=OFF\")")
    return()
  endif()
  # Windows: the executables only; scripts/build-windows.sh lays out the folder with the DLLs
  # and makes the installer.
  if(WIN32)
    foreach(target IN ITEMS vexmira vexmira-adb vexmira-adb-capture)
      if(TARGET ${target})
        install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
      endif()
    endforeach()
    return()
  endif()
  if(NOT TARGET vexmira)
    return()
  endif()
  set(data ${CMAKE_SOURCE_DIR}/data)
  set(out ${CMAKE_BINARY_DIR}/install-data)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/vexmira)
  install(TARGETS vexmira RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET vexmira-adb)
    install(TARGETS vexmira-adb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  # The sound module, loaded by the program when a session with sound starts.
  if(TARGET vexmira-sound)
    install(TARGETS vexmira-sound LIBRARY DESTINATION ${VEXMIRA_SOUND_MODULE_INSTALL_DIR})
  endif()
  # vexmira-adb runs it from its own folder for record and screenshot.
  if(TARGET vexmira-adb-capture)
    install(TARGETS vexmira-adb-capture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()

  install(FILES ${data}/${VEXMIRA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${data}/${VEXMIRA_APP_ID}.metainfo.xml.in ${out}/${VEXMIRA_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${out}/${VEXMIRA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${data}/icons/${VEXMIRA_APP_ID}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size 16 24 32 48 64 128 256 512)
    install(FILES ${data}/icons/${VEXMIRA_APP_ID}-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${VEXMIRA_APP_ID}.png)
  endforeach()

  # Manual pages and the package's changelog, compressed as Debian wants them (no time stamp).
  set(VERSION ${PROJECT_VERSION})
  set(compressed)
  foreach(page vexmira.1 vexmira-adb.1 changelog)
    if(page STREQUAL "changelog")
      configure_file(${data}/debian/changelog ${out}/changelog @ONLY)
    else()
      configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page} ${out}/${page} @ONLY)
    endif()
    add_custom_command(OUTPUT ${out}/${page}.gz
      COMMAND gzip -9nf -k ${out}/${page}
      DEPENDS ${out}/${page} VERBATIM)
    list(APPEND compressed ${out}/${page}.gz)
  endforeach()
  add_custom_target(vexmira_install_data ALL DEPENDS ${compressed})
  install(FILES ${out}/vexmira.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(TARGET vexmira-adb)
    install(FILES ${out}/vexmira-adb.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  configure_file(${data}/debian/copyright ${out}/copyright @ONLY)
  install(FILES ${out}/copyright ${out}/changelog.gz DESTINATION ${docdir})
endfunction()
# Included after every folder: the targets it installs exist by now.
vexmira_install()

# The .deb: its library dependencies come from dpkg-shlibdeps. What the program loads at run
# time without linking (QML modules, the X11 platform plugin, the SVG image plugin) is named
# here, since shlibdeps cannot see it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexmira)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vexmira developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mirror and operate an Android phone in a floating window")
# CPack puts the summary first, as the synopsis; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vexmira shows the screen of an Android phone, attached by USB or reached\n\
over the network, in a small floating window and lets the user operate it\n\
with the mouse, a pen, the wheel and the keyboard. It speaks ADB itself\n\
(no adb server is needed), starts the scrcpy server on the phone for each\n\
session, saves screenshots as PNG and records without re-encoding.")
set(CPACK_PACKAGE_CONTACT "${VEXMIRA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEXMIRA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VEXMIRA_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtqml, qml6-module-qtqml-models, qml6-module-qtqml-workerscript, \
qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, \
qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-dialogs, \
qml6-module-qtquick-shapes, qml6-module-qt5compat-graphicaleffects, qt6-qpa-plugins, libqt6svg6")
# Libraries the program loads on first use are not seen by dpkg-shlibdeps: their packages are
# named here, as installed on the building machine.
foreach(soname IN LISTS VEXMIRA_ON_DEMAND_SONAMES_vexmira_ffmpeg)
  unset(_on_demand_path)
  find_library(_on_demand_path NAMES ${soname} NO_CACHE)
  execute_process(COMMAND dpkg-query -S ${_on_demand_path} OUTPUT_VARIABLE _owner ERROR_QUIET)
  if(_owner MATCHES "^([^:,]+)")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${CMAKE_MATCH_1}")
  elseif(soname MATCHES "^(lib[a-z0-9]+)\\.so\\.([0-9]+)$")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  endif()
endforeach()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "android-sdk-platform-tools-common, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
include(CPack)
