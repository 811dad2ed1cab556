# Programs that start without GDAL: linked without GDAL and PROJ, they call
# them through trampolines and load them on demand (gdal_on_demand.cpp).
# x86-64 Linux only (the trampolines are its assembly); a sanitized build
# links GDAL as every other program does, since its checks reach into
# GDAL's data.
set(lookout_gdal_on_demand_default OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$"
   AND NOT LOOKOUT_SANITIZE)
  set(lookout_gdal_on_demand_default ON)
endif()
option(LOOKOUT_GDAL_ON_DEMAND "Start the lookout program without loading GDAL"
       ${lookout_gdal_on_demand_default})
set(LOOKOUT_GDAL_ON_DEMAND_DIR ${CMAKE_CURRENT_LIST_DIR})
if(LOOKOUT_GDAL_ON_DEMAND)
  enable_language(ASM)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()

# The target, a program, calls GDAL through trampolines for every GDAL or
# PROJ function that the static libraries given after it call (the link
# fails should any other part of GDAL be used); the host's link interface
# leaves GDAL and PROJ out for it (its LOOKOUT_GDAL_ON_DEMAND property).
function(lookout_gdal_on_demand target)
  set(dir ${LOOKOUT_GDAL_ON_DEMAND_DIR})
  if(NOT LOOKOUT_GDAL_ON_DEMAND)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY LOOKOUT_GDAL_ON_DEMAND ON)
  set(stubs ${CMAKE_CURRENT_BINARY_DIR}/${target}_gdal_stubs.S)
  set(archives)
  foreach(library ${ARGN})
    list(APPEND archives $<TARGET_FILE:${library}>)
  endforeach()
  add_custom_command(
    OUTPUT ${stubs}
    COMMAND Python3::Interpreter ${dir}/make_stubs.py --nm ${CMAKE_NM} --objdump ${CMAKE_OBJDUMP}
            --out ${stubs} --provider $<TARGET_FILE:GDAL::GDAL> --provider $<TARGET_FILE:PROJ::proj>
            ${archives}
    DEPENDS ${dir}/make_stubs.py ${ARGN}
    COMMENT "Trampolines into GDAL for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${stubs} ${dir}/gdal_on_demand.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/host/src)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()
