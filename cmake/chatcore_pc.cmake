# Runs at install time, when the prefix the files land under is known: writes
# chatcore.pc, whose Libs carry a run path to the library folder unless that
# folder is one the loader searches anyway, so a host linked by the pkg-config
# recipe starts without LD_LIBRARY_PATH.
# In: chatcore_pc_in, chatcore_pc_out, chatcore_libdir (relative to the
# prefix), chatcore_system_lib_dirs, and the variables chatcore.pc.in names.
file(REAL_PATH "${CMAKE_INSTALL_PREFIX}/${chatcore_libdir}" chatcore_full_libdir)
set(chatcore_pc_rpath "")
set(chatcore_system FALSE)
foreach(dir IN LISTS chatcore_system_lib_dirs)
  file(REAL_PATH "${dir}" dir)
  if(dir STREQUAL chatcore_full_libdir)
    set(chatcore_system TRUE)
  endif()
endforeach()
if(NOT chatcore_system)
  set(chatcore_pc_rpath " -Wl,-rpath,${chatcore_full_libdir}")
endif()
configure_file("${chatcore_pc_in}" "${chatcore_pc_out}" @ONLY)
file(INSTALL "${chatcore_pc_out}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${chatcore_libdir}/pkgconfig")
