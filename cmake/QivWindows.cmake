# Windows programs and DLLs, cross-built with Debian's mingw-w64 tool chains.
#
#   qiv_windows_binary(NAME trelm64 ARCH x86_64 KIND gui OUTPUT ${bin}/trelm.exe
#                      SOURCES a.cpp b.c RC app.rc RC_DEPENDS app.ico DEF x.def LIBS comctl32)
#
# ARCH is x86_64 or i686; KIND is gui, console or dll. C++ sources build as C++20, C sources as C11,
# both with warnings as errors; the include path is the top of the tree (and, for resource scripts,
# the folder of the suite's version header, qiv_version.h). Programs are linked statically against
# the compiler's run-time libraries, so they need nothing beside them but the system's DLLs. No
# time stamps go into the images: the same sources give the same bytes.
function(qiv_windows_binary)
  cmake_parse_arguments(W "" "NAME;ARCH;KIND;OUTPUT;RC;DEF" "SOURCES;RC_DEPENDS;LIBS;DEPENDS" ${ARGN})
  set(prefix ${W_ARCH}-w64-mingw32)
  find_program(QIV_${W_ARCH}_CXX ${prefix}-g++ REQUIRED)
  find_program(QIV_${W_ARCH}_CC ${prefix}-gcc REQUIRED)
  find_program(QIV_${W_ARCH}_WINDRES ${prefix}-windres REQUIRED)
  set(cxx ${QIV_${W_ARCH}_CXX})
  set(cc ${QIV_${W_ARCH}_CC})
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${W_NAME})
  file(MAKE_DIRECTORY ${objdir})
  set(warn -Wall -Wextra -Werror)
  set(common -O2 -DUNICODE -D_UNICODE -I${PROJECT_SOURCE_DIR} -fno-ident)
  set(objects)
  foreach(src IN LISTS W_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    string(REPLACE "/" "_" obj ${rel})
    set(obj ${objdir}/${obj}.o)
    if(abs MATCHES "\\.c$")
      set(compile ${cc} -std=c11 ${common} ${warn})
    else()
      set(compile ${cxx} -std=c++20 ${common} ${warn} -Wpedantic -Wno-missing-field-initializers)
    endif()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${compile} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs} DEPFILE ${obj}.d
      COMMENT "Building ${W_ARCH} object ${rel}" VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  if(W_RC)
    get_filename_component(rc ${W_RC} ABSOLUTE)
    get_filename_component(rcdir ${rc} DIRECTORY)
    set(obj ${objdir}/resources.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${QIV_${W_ARCH}_WINDRES} -DUNICODE -I${rcdir} -I${PROJECT_SOURCE_DIR} -I${QIV_GENERATED_DIR} ${rc} -O coff -o ${obj}
      DEPENDS ${rc} ${W_RC_DEPENDS} ${QIV_GENERATED_DIR}/qiv_version.h
      COMMENT "Building ${W_ARCH} resources ${W_NAME}" VERBATIM)
    list(APPEND objects ${obj})
  endif()
  set(link -static -Wl,--no-insert-timestamp -municode)
  if(W_KIND STREQUAL "gui")
    list(APPEND link -mwindows)
  elseif(W_KIND STREQUAL "dll")
    set(link -shared -static -Wl,--no-insert-timestamp -Wl,--kill-at)
  endif()
  set(def)
  if(W_DEF)
    get_filename_component(def ${W_DEF} ABSOLUTE)
  endif()
  list(TRANSFORM W_LIBS PREPEND -l)
  get_filename_component(outdir ${W_OUTPUT} DIRECTORY)
  # The target depends on a stamp beside the objects: CMake would take a dependency on a file
  # named NAME.exe for one on the target NAME (the Linux program of the same name).
  add_custom_command(OUTPUT ${W_OUTPUT} ${objdir}/linked
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND ${cxx} ${link} -o ${W_OUTPUT} ${objects} ${def} ${W_LIBS}
    COMMAND ${CMAKE_COMMAND} -E touch ${objdir}/linked
    DEPENDS ${objects} ${def} ${W_DEPENDS}
    COMMENT "Linking ${W_ARCH} ${W_OUTPUT}" VERBATIM)
  add_custom_target(${W_NAME} ALL DEPENDS ${objdir}/linked)
endfunction()
