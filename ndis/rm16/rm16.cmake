# qiv_rm16_driver(TARGET OUTPUT DEVICE_NAME SOURCES...): a DOS device driver in EXE form from C
# sources compiled for real mode by the system's gcc (-m16, no C library) and the entry thunks of
# entry.S, linked by rm16.ld into one segment behind an MZ header. DEVICE_NAME is the 8-character
# device name (blank-padded). The target builds OUTPUT.
set(QIV_RM16_DIR ${CMAKE_CURRENT_LIST_DIR})
find_program(QIV_RM16_CC gcc REQUIRED)
find_program(QIV_RM16_LD ld REQUIRED)
set(QIV_RM16_CFLAGS -m16 -march=i386 -std=c11 -Os -ffreestanding -fno-builtin -fno-pic -fno-pie
    -fno-asynchronous-unwind-tables -fno-stack-protector -fno-common -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR})

function(qiv_rm16_driver target output device_name)
  set(objs)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.rm16)
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(OUTPUT ${dir}/entry.o
    COMMAND ${QIV_RM16_CC} ${QIV_RM16_CFLAGS} "-DDEVICE_NAME=\"${device_name}\"" -c ${QIV_RM16_DIR}/entry.S -o ${dir}/entry.o
    DEPENDS ${QIV_RM16_DIR}/entry.S VERBATIM)
  list(APPEND objs ${dir}/entry.o)
  foreach(src ${ARGN})
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(abs ${src} ABSOLUTE)
    add_custom_command(OUTPUT ${dir}/${name}.o
      COMMAND ${QIV_RM16_CC} ${QIV_RM16_CFLAGS} -c ${abs} -o ${dir}/${name}.o
      DEPENDS ${abs} ${QIV_RM16_DIR}/rm16.h VERBATIM)
    list(APPEND objs ${dir}/${name}.o)
  endforeach()
  add_custom_command(OUTPUT ${output}
    COMMAND ${QIV_RM16_LD} -m elf_i386 -T ${QIV_RM16_DIR}/rm16.ld -o ${output} ${objs}
    DEPENDS ${objs} ${QIV_RM16_DIR}/rm16.ld VERBATIM)
  add_custom_target(${target} DEPENDS ${output})
endfunction()
