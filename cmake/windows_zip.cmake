cmake_minimum_required(VERSION 3.25)
# The Windows folder, zipped: qiv-V-windows/ with x64/trelm.exe, x86/trelm.exe, QIVGBE98.DLL and a
# README.TXT in DOS line ends.
#
#   cmake -DZIP=zip -DTRELM64=trelm.exe -DTRELM32=win32/trelm.exe -DPROBE=QIVGBE98.DLL
#         -DREADME=release/windows/README.TXT -DWORK=DIR -DARCHIVE=qiv-V-windows.zip -DVERSION=V
#         -P windows_zip.cmake
#
# With SOURCE_DATE_EPOCH set, every file carries that time, so that the same sources give the same
# archive.
foreach(v ZIP TRELM64 TRELM32 PROBE README WORK ARCHIVE VERSION)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "windows_zip: ${v} is not set")
  endif()
endforeach()

set(top qiv-${VERSION}-windows)
set(folder ${WORK}/${top})
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder}/x64 ${folder}/x86)
file(COPY_FILE ${TRELM64} ${folder}/x64/trelm.exe)
file(COPY_FILE ${TRELM32} ${folder}/x86/trelm.exe)
file(COPY_FILE ${PROBE} ${folder}/QIVGBE98.DLL)
set(QIV_VERSION ${VERSION})
file(READ ${README} text)
string(CONFIGURE "${text}" text @ONLY)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${folder}/README.TXT "${text}")
set(files README.TXT QIVGBE98.DLL x64 x64/trelm.exe x86 x86/trelm.exe)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  list(TRANSFORM files PREPEND ${folder}/ OUTPUT_VARIABLE paths)
  execute_process(COMMAND touch -d @$ENV{SOURCE_DATE_EPOCH} ${folder} ${paths} COMMAND_ERROR_IS_FATAL ANY)
endif()

# zip adds to an archive that exists: start from none. -X leaves out the owner and extra times.
file(REMOVE ${ARCHIVE})
list(TRANSFORM files PREPEND ${top}/)
execute_process(COMMAND ${ZIP} -X -q ${ARCHIVE} ${top} ${files} WORKING_DIRECTORY ${WORK} COMMAND_ERROR_IS_FATAL ANY)
