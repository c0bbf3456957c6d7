cmake_minimum_required(VERSION 3.25)
# The DOS disk: a 1.44 MB FAT12 image with QIVA.DOS and the text files of release/dos/ in DOS line
# ends, made with mtools (no root, no mount).
#
#   cmake -DMFORMAT=mformat -DMCOPY=mcopy -DDRIVER=QIVA.DOS -DSOURCE=release/dos -DWORK=DIR
#         -DIMAGE=qiv-V-dos.img -DVERSION=V -P dos_disk.cmake
#
# The volume label and serial number come from the version; with SOURCE_DATE_EPOCH set, every file
# carries that time, so that the same sources give the same image.
foreach(v MFORMAT MCOPY DRIVER SOURCE WORK IMAGE VERSION)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "dos_disk: ${v} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(QIV_VERSION ${VERSION})
file(GLOB texts RELATIVE ${SOURCE} ${SOURCE}/*)
set(files ${WORK}/QIVA.DOS)
file(COPY_FILE ${DRIVER} ${WORK}/QIVA.DOS)
foreach(name IN LISTS texts)
  file(READ ${SOURCE}/${name} text)
  string(CONFIGURE "${text}" text @ONLY)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${WORK}/${name} "${text}")
  list(APPEND files ${WORK}/${name})
endforeach()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND touch -d @$ENV{SOURCE_DATE_EPOCH} ${files} COMMAND_ERROR_IS_FATAL ANY)
endif()

string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
math(EXPR serial "(${major} << 24) | (${minor} << 16) | ${patch}" OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "" serial "${serial}")
string(LENGTH "${serial}" n)
while(n LESS 8)
  string(PREPEND serial "0")
  math(EXPR n "${n} + 1")
endwhile()

# No user's mtools configuration takes part.
set(ENV{MTOOLSRC} /dev/null)
file(REMOVE ${IMAGE})
get_filename_component(dir ${IMAGE} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${MFORMAT} -i ${IMAGE} -C -f 1440 -v "QIV ${VERSION}" -N ${serial} ::
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${MCOPY} -i ${IMAGE} -m ${files} ::
                COMMAND_ERROR_IS_FATAL ANY)
