# Every target of the project gets the same warnings and, on request, the sanitizers.
add_compile_options(-Wall -Wextra)
# GCC 12's flow-based bounds warnings misfire on inlined std::string and std::copy at -O3
# (string concatenation, vector inserts); real bounds faults are caught by the ASan build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()
if(VARQ_WERROR)
  add_compile_options(-Werror)
endif()
if(VARQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# A subsystem library: every .cpp in the folder except those holding a program's main.
function(varq_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Fuzzing builds instrument every library for coverage; the harnesses add libFuzzer's main.
if(VARQ_FUZZ)
  # clang leaves float-to-integer overflow out of "undefined"; gcc, which CI uses, checks it.
  # Every finding must stop the run, or a fuzzing job would pass with a report in its log.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow
                      -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()
