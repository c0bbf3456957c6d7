# Include directories, per target.
#
# Every header of the tree is included by its path from the top ("engine/regs/regs.h"), but no target
# sees the whole top: each one names the top-level folders it may include from, and a folder it does
# not name is not on its include path at all. Nothing above the Machine (the engine, the text kit,
# the programs) names sim/, so a source file there that includes a sim/ header does not build.
#
#   qiv_sees(qiv_engine machine platform engine)   # these folders only
#   qiv_sees(test_engine ALL)                       # the whole tree: sim/, front ends, tools, tests
#
# The lowest layer, the chip description (chip/) and the public standards (standards/), is seen by
# every target without being named.
#
# The folders are reached through a directory of links made for the target in the build tree, so the
# rule holds for headers included by headers too.
function(qiv_sees target)
  if(ARGN STREQUAL "ALL")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/include/${target})
  file(GLOB stale LIST_DIRECTORIES true ${dir}/*)
  if(stale)
    file(REMOVE ${stale})
  endif()
  file(MAKE_DIRECTORY ${dir})
  foreach(folder IN ITEMS chip standards LISTS ARGN)
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} OR folder MATCHES "/")
      message(FATAL_ERROR "qiv_sees(${target}): \"${folder}\" is not a top-level folder of the tree")
    endif()
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${dir}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
