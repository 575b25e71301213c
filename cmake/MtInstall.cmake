# `cmake --install <build> [--prefix DIR]`: the four shared libraries, the public headers in
# include/mediatoolkit/, and one pkg-config file per library, so that a host builds with
# `pkg-config --cflags --libs sorvan`. The pkg-config files locate the prefix from their own
# place (${pcfiledir}), so an install under any --prefix is usable as it stands, and give the
# library directory as the host's run path, so the host finds the libraries there without
# ldconfig or LD_LIBRARY_PATH.
include(GNUInstallDirs)

set(MT_PKG_VERSION 1.0)
set(MT_HEADER_SUBDIR mediatoolkit)

# name for pkg-config | library target | description | pkg-config modules it needs when linked statically
set(mt_installed_libraries
  "sorvan|Sorvan|Player engine: plays files, network streams and pushed packets into an X11 window|dorvane tavrel pranel"
  "dorvane|Dorvane|Recording store: channels of record files indexed in SQLite|"
  "tavrel|Tavrel|Encoder: scales, overlays and encodes H.264 and G.711|pranel"
  "pranel|Pranel|Overlay renderer: draws text items on YUV 4:2:0 pictures|")

file(RELATIVE_PATH mt_pc_to_prefix
  "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" mt_pc_to_prefix "${mt_pc_to_prefix}")

file(GLOB mt_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${mt_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${MT_HEADER_SUBDIR})

foreach(entry ${mt_installed_libraries})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 pc_name)
  list(GET fields 1 target)
  list(GET fields 2 description)
  list(LENGTH fields field_count)
  set(requires "")
  if(field_count GREATER 3)
    list(GET fields 3 requires)
  endif()
  # The installed libraries find each other beside themselves.
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(pc_file ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc_name}.pc)
  file(CONFIGURE OUTPUT ${pc_file} CONTENT
"prefix=\${pcfiledir}/${mt_pc_to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/${MT_HEADER_SUBDIR}

Name: ${pc_name}
Description: ${description}
Version: ${MT_PKG_VERSION}
Requires.private: ${requires}
Libs: -L\${libdir} -Wl,-rpath,\${libdir} -l${target}
Cflags: -I\${includedir}
" @ONLY)
  install(FILES ${pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
