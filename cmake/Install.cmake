# Installation and the Debian package.
#
#   make install [PREFIX=/usr/local] [DESTDIR=...]   the bundle in <prefix>/lib/velmora, a launcher
#                                                     in bin, the desktop entry, the template MIME
#                                                     type and the icon in the hicolor theme
#   make uninstall                                    removes what the last install put there
#   make package                                      build/velmora_<version>_<arch>.deb
#
# The bundle is installed as it is laid out in the build tree (Velmora.app/Contents/...), with its
# relative run paths: it runs from wherever it is put.

set(VL_INSTALL_BUNDLE_DIR "lib/velmora")
set(VL_ICON_SIZES 16 22 24 32 48 64 128)

# The launcher: a relative link to the executable inside the bundle, which finds its bundle from
# the link's target and takes its arguments as they stand.
set(_velmora_launcher "${CMAKE_BINARY_DIR}/install-files/velmora")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/install-files")
file(CREATE_LINK "../${VL_INSTALL_BUNDLE_DIR}/Velmora.app/Contents/x86_64-linux/velmora" "${_velmora_launcher}"
     SYMBOLIC)

# The icons, scaled from the application's own artwork when it changes.
set(_velmora_icons "${CMAKE_BINARY_DIR}/install-files/icons")
set(_velmora_icon_files)
foreach(_size IN LISTS VL_ICON_SIZES)
  list(APPEND _velmora_icon_files "${_velmora_icons}/${_size}x${_size}/apps/velmora.png")
endforeach()
add_custom_command(OUTPUT ${_velmora_icon_files}
  COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:app-icons>
          "${CMAKE_SOURCE_DIR}/resources/images/vl.png" "${_velmora_icons}" ${VL_ICON_SIZES}
  DEPENDS app-icons "${CMAKE_SOURCE_DIR}/resources/images/vl.png"
  COMMENT "Scaling the application's icon")
add_custom_target(velmora-icons ALL DEPENDS ${_velmora_icon_files})

# First of the install: the folders it is about to make (those not there yet), as below the root
# like the manifest's paths, kept beside the manifest (<manifest>.folders), so that the uninstall
# removes them again once empty and leaves the folders that were there before. A second install
# into the same tree keeps the folders the first one made. A package's own install (CPack) is no
# install of the developer's: it leaves the records alone.
install(CODE "set(_velmora_build_dir \"${CMAKE_BINARY_DIR}\")
set(_velmora_icon_sizes \"${VL_ICON_SIZES}\")")
install(CODE [[
  set(_velmora_destdir "$ENV{DESTDIR}")
  if(NOT _velmora_destdir STREQUAL "" AND NOT IS_ABSOLUTE "${_velmora_destdir}")
    execute_process(COMMAND pwd OUTPUT_VARIABLE _velmora_cwd OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(_velmora_destdir "${_velmora_cwd}/${_velmora_destdir}")
  endif()
  string(FIND "${_velmora_destdir}/" "${_velmora_build_dir}/_CPack_Packages/" _velmora_cpack)
  if(NOT _velmora_cpack EQUAL 0)
    if(CMAKE_INSTALL_COMPONENT)
      set(_velmora_manifest "${_velmora_build_dir}/install_manifest_${CMAKE_INSTALL_COMPONENT}.txt")
    else()
      set(_velmora_manifest "${_velmora_build_dir}/install_manifest.txt")
    endif()
    set(_velmora_prefix "${CMAKE_INSTALL_PREFIX}")
    set(_velmora_folders "")
    # The prefix and the folders above it that are not there yet are made too (<stage>/usr for
    # /usr into a staging folder).
    set(_velmora_up "${_velmora_prefix}")
    while(NOT _velmora_up STREQUAL "/" AND NOT _velmora_up STREQUAL "")
      list(PREPEND _velmora_folders "${_velmora_up}")
      get_filename_component(_velmora_up "${_velmora_up}" DIRECTORY)
    endwhile()
    foreach(_velmora_sub bin lib lib/velmora share share/applications share/mime share/mime/packages share/icons
                         share/icons/hicolor share/doc share/doc/velmora)
      list(APPEND _velmora_folders "${_velmora_prefix}/${_velmora_sub}")
    endforeach()
    foreach(_velmora_size IN LISTS _velmora_icon_sizes)
      list(APPEND _velmora_folders "${_velmora_prefix}/share/icons/hicolor/${_velmora_size}x${_velmora_size}"
                                   "${_velmora_prefix}/share/icons/hicolor/${_velmora_size}x${_velmora_size}/apps")
    endforeach()
    set(_velmora_made "")
    # The same tree installed again: the folders the earlier install made are still its own.
    if(EXISTS "${_velmora_manifest}.folders" AND EXISTS "${_velmora_manifest}.destdir")
      file(STRINGS "${_velmora_manifest}.destdir" _velmora_earlier_destdir)
      if("${_velmora_earlier_destdir}" STREQUAL "${_velmora_destdir}")
        file(STRINGS "${_velmora_manifest}.folders" _velmora_earlier)
        # Only those of this prefix: the prefix, what lies in it and what lies above it.
        foreach(_velmora_folder IN LISTS _velmora_earlier)
          string(FIND "${_velmora_folder}/" "${_velmora_prefix}/" _velmora_below)
          string(FIND "${_velmora_prefix}/" "${_velmora_folder}/" _velmora_above)
          if(_velmora_below EQUAL 0 OR _velmora_above EQUAL 0)
            list(APPEND _velmora_made "${_velmora_folder}")
          endif()
        endforeach()
      endif()
    endif()
    foreach(_velmora_folder IN LISTS _velmora_folders)
      string(REGEX REPLACE "/+" "/" _velmora_folder "${_velmora_folder}")
      list(FIND _velmora_made "${_velmora_folder}" _velmora_known)
      if(NOT IS_DIRECTORY "${_velmora_destdir}${_velmora_folder}" AND _velmora_known EQUAL -1)
        list(APPEND _velmora_made "${_velmora_folder}")
      endif()
    endforeach()
    list(JOIN _velmora_made "\n" _velmora_made_text)
    if(NOT _velmora_made_text STREQUAL "")
      string(APPEND _velmora_made_text "\n")
    endif()
    file(WRITE "${_velmora_manifest}.folders" "${_velmora_made_text}")
  endif()
]])

# Programs keep their modes; libraries and plug-ins are loaded, not run.
install(DIRECTORY "${CMAKE_BINARY_DIR}/Velmora.app" DESTINATION "${VL_INSTALL_BUNDLE_DIR}" USE_SOURCE_PERMISSIONS
  PATTERN "*.so" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES "${_velmora_launcher}" DESTINATION bin)
install(FILES "${CMAKE_SOURCE_DIR}/resources/linux/velmora.desktop" DESTINATION share/applications)
install(FILES "${CMAKE_SOURCE_DIR}/resources/linux/velmora.xml" DESTINATION share/mime/packages)
foreach(_size IN LISTS VL_ICON_SIZES)
  install(FILES "${_velmora_icons}/${_size}x${_size}/apps/velmora.png"
          DESTINATION "share/icons/hicolor/${_size}x${_size}/apps")
endforeach()
install(FILES "${CMAKE_SOURCE_DIR}/resources/linux/copyright" DESTINATION share/doc/velmora)

# A stripped install (cmake --install --strip, and the package) strips the bundle's programs and
# libraries too: they are installed as a folder, not as targets.
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    file(GLOB_RECURSE _velmora_elves
      "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/velmora/Velmora.app/Contents/x86_64-linux/*"
      "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/velmora/Velmora.app/Contents/Frameworks/*.so"
      "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/velmora/Velmora.app/Contents/Resources/*.so")
    foreach(_elf IN LISTS _velmora_elves)
      execute_process(COMMAND strip --strip-unneeded --remove-section=.comment --remove-section=.note "${_elf}"
                      RESULT_VARIABLE _stripped)
      if(NOT _stripped EQUAL 0)
        message(FATAL_ERROR "could not strip ${_elf}")
      endif()
    endforeach()
  endif()
  # On the system itself (not into a staging folder) the desktop learns of the new entry, type and
  # icon at once; a package leaves that to the system's own triggers.
  if("$ENV{DESTDIR}" STREQUAL "")
    foreach(_refresh "update-mime-database;${CMAKE_INSTALL_PREFIX}/share/mime"
                     "update-desktop-database;-q;${CMAKE_INSTALL_PREFIX}/share/applications"
                     "gtk-update-icon-cache;-q;-t;${CMAKE_INSTALL_PREFIX}/share/icons/hicolor")
      list(GET _refresh 0 _tool)
      find_program(_found "${_tool}")
      if(_found)
        execute_process(COMMAND ${_refresh} RESULT_VARIABLE _ignored OUTPUT_QUIET ERROR_QUIET)
      endif()
      unset(_found CACHE)
    endforeach()
  endif()
]])

# The Debian package: what `make install` installs, under /usr, with the run-time libraries the
# installed programs need taken by dpkg-shlibdeps.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "velmora")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
# A release sets its own.
set(CPACK_PACKAGE_CONTACT "Velmora developers <developers@velmora.example>" CACHE STRING "The package's maintainer")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "improves finished music files in batches")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora measures the loudness and tuning of finished music files, repairs\nclipped peaks, moves the tuning to 440 Hz, runs multiband dynamics and warmth\nthrough its own effects engine, sets the final loudness and writes WAV, AIFF,\nApple Lossless, AAC, MP3 or FLAC, keeping the tags of each input.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION "${VELMORA_BUNDLE_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "1")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked, but started: the desktop's opener for links and folders, and its dialog program for
# the effects engine's file panels and alerts. Without them those calls log what was asked.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, zenity")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/Velmora.app/Contents/Frameworks")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What the application made beside its bundle goes before the package's files do.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_SOURCE_DIR}/resources/linux/prerm")

# The package's change log, as Debian keeps it (compressed without a time stamp).
string(TIMESTAMP VL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${CMAKE_SOURCE_DIR}/resources/linux/changelog.Debian.in" "${CMAKE_BINARY_DIR}/install-files/changelog.Debian"
               @ONLY)
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/install-files/changelog.Debian.gz"
  COMMAND gzip -9nc "${CMAKE_BINARY_DIR}/install-files/changelog.Debian" > "${CMAKE_BINARY_DIR}/install-files/changelog.Debian.gz"
  DEPENDS "${CMAKE_BINARY_DIR}/install-files/changelog.Debian")
add_custom_target(velmora-changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/install-files/changelog.Debian.gz")
install(FILES "${CMAKE_BINARY_DIR}/install-files/changelog.Debian.gz" DESTINATION share/doc/velmora)

# Last of the install: where it went (the staging folder, absolute; empty for the system itself),
# beside the manifest cmake writes after it, so that the uninstall removes the files from the tree
# they were written to, whatever DESTDIR says then.
install(CODE "set(_velmora_build_dir \"${CMAKE_BINARY_DIR}\")")
install(CODE [[
  set(_velmora_destdir "$ENV{DESTDIR}")
  if(NOT _velmora_destdir STREQUAL "" AND NOT IS_ABSOLUTE "${_velmora_destdir}")
    execute_process(COMMAND pwd OUTPUT_VARIABLE _velmora_cwd OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(_velmora_destdir "${_velmora_cwd}/${_velmora_destdir}")
  endif()
  if(CMAKE_INSTALL_COMPONENT)
    set(_velmora_manifest "install_manifest_${CMAKE_INSTALL_COMPONENT}.txt")
  else()
    set(_velmora_manifest "install_manifest.txt")
  endif()
  string(FIND "${_velmora_destdir}/" "${_velmora_build_dir}/_CPack_Packages/" _velmora_cpack)
  if(NOT _velmora_cpack EQUAL 0)
    file(WRITE "${_velmora_build_dir}/${_velmora_manifest}.destdir" "${_velmora_destdir}\n")
  endif()
]])
include(CPack)

if(VELMORA_TESTS)
  # Installs into a staging folder and uninstalls again; the launcher tests of the binary install
  # too, so the two never write the install manifest at once.
  add_test(NAME install_stages_what_its_manifest_lists_and_uninstall_removes_it
    COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/tests/install.sh" "${CMAKE_BINARY_DIR}")
  set_tests_properties(install_stages_what_its_manifest_lists_and_uninstall_removes_it PROPERTIES
    LABELS "ui" TIMEOUT 300 RESOURCE_LOCK velmora-install)
  add_test(NAME uninstall_removes_the_last_installs_files_where_it_wrote_them_and_nothing_outside
    COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/tests/uninstall.sh" "${CMAKE_BINARY_DIR}")
  set_tests_properties(uninstall_removes_the_last_installs_files_where_it_wrote_them_and_nothing_outside PROPERTIES
    LABELS "ui" TIMEOUT 300 RESOURCE_LOCK velmora-install)
  # Installs the package on this system (root only; skipped where it cannot) and removes it.
  add_test(NAME the_package_removed_after_root_ran_the_application_leaves_nothing
    COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/tests/package.sh" "${CMAKE_BINARY_DIR}")
  set_tests_properties(the_package_removed_after_root_ran_the_application_leaves_nothing PROPERTIES
    LABELS "ui" TIMEOUT 900 SKIP_RETURN_CODE 77 RESOURCE_LOCK velmora-install)
endif()
