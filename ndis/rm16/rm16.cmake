# The 16-bit drivers: C sources compiled for real mode by the system's gcc (-m16, no C library),
# assembler sources with the shared entry macros of rm16.inc, linked by a linker script into one
# segment behind an MZ header (mz.ld). Every compile writes a depfile, so that editing a header a
# driver includes rebuilds it.
#
# qiv_rm16_object(OUT_VAR DIR SOURCE [FLAGS...]): the object of SOURCE in DIR, its path in OUT_VAR.
# qiv_rm16_link(OUTPUT SCRIPT OBJECTS... [MAP file]): the driver file.
# qiv_rm16_driver(TARGET OUTPUT DEVICE_NAME SOURCES...): a plain driver with the entry of entry.S
#   (driver_interrupt(farptr request) on its own stack) linked by rm16.ld; DEVICE_NAME is the
#   8-character device name (blank-padded). The target builds OUTPUT.
set(QIV_RM16_DIR ${CMAKE_CURRENT_LIST_DIR})
find_program(QIV_RM16_CC gcc REQUIRED)
find_program(QIV_RM16_LD ld REQUIRED)
set(QIV_RM16_CFLAGS -m16 -march=i386 -std=c11 -Os -ffreestanding -fno-builtin -fno-pic -fno-pie
    -fno-asynchronous-unwind-tables -fno-stack-protector -fno-common -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR})

function(qiv_rm16_object out dir src)
  get_filename_component(name ${src} NAME_WE)
  get_filename_component(abs ${src} ABSOLUTE)
  set(obj ${dir}/${name}.o)
  add_custom_command(OUTPUT ${obj}
    COMMAND ${QIV_RM16_CC} ${QIV_RM16_CFLAGS} ${ARGN} -MD -MF ${obj}.d -MT ${obj} -c ${abs} -o ${obj}
    DEPENDS ${abs}
    DEPFILE ${obj}.d
    VERBATIM)
  set(${out} ${obj} PARENT_SCOPE)
endfunction()

function(qiv_rm16_link output script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "MAP" "")
  set(map)
  if(arg_MAP)
    set(map -Map=${arg_MAP})
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${QIV_RM16_LD} -m elf_i386 -L ${QIV_RM16_DIR} -T ${script} ${map} -o ${output} ${arg_UNPARSED_ARGUMENTS}
    DEPENDS ${arg_UNPARSED_ARGUMENTS} ${script} ${QIV_RM16_DIR}/mz.ld VERBATIM)
endfunction()

function(qiv_rm16_driver target output device_name)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.rm16)
  file(MAKE_DIRECTORY ${dir})
  qiv_rm16_object(entry ${dir} ${QIV_RM16_DIR}/entry.S "-DDEVICE_NAME=\"${device_name}\"")
  set(objs ${entry})
  foreach(src ${ARGN})
    qiv_rm16_object(obj ${dir} ${src})
    list(APPEND objs ${obj})
  endforeach()
  qiv_rm16_link(${output} ${QIV_RM16_DIR}/rm16.ld ${objs})
  add_custom_target(${target} DEPENDS ${output})
endfunction()
