# mt_header_dirs(<out var> <dir>): <dir> and every folder below it that holds a header.
function(mt_header_dirs out dir)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${dir}/*.h)
  set(dirs ${dir})
  foreach(header ${headers})
    get_filename_component(header_dir ${header} DIRECTORY)
    list(APPEND dirs ${header_dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# mt_add_library(<name> DIR <dir> [OUTPUT <shared name>] [EXPORT_FOUNDATION] [LIBS <deps...>])
#
# Compiles every .cpp below <dir> once into an object library, then builds from those objects
#   <name>_static : a static archive that the tests link, so they can reach internal classes;
#   <OUTPUT>      : the shared library that hosts link (hidden visibility, only the API exported).
# The foundation is linked into each shared library privately and symbols bind locally
# (-Bsymbolic), so every library keeps its own copy of the foundation's state.
# A library grouped into stage folders includes each of them, so headers are named bare.
# EXPORT_FOUNDATION links the whole foundation into the shared library, so that the public
# foundation types (ByteBuffer, av::MediaFormat) are exported even where the library itself
# does not use every member.
function(mt_add_library name)
  cmake_parse_arguments(ARG "EXPORT_FOUNDATION" "DIR;OUTPUT" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c)
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  mt_header_dirs(header_dirs ${ARG_DIR})
  add_library(${name}_obj OBJECT ${sources})
  target_include_directories(${name}_obj PUBLIC ${header_dirs} ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/foundation)
  target_link_libraries(${name}_obj PUBLIC ${ARG_LIBS})

  add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}_obj>)
  target_include_directories(${name}_static PUBLIC ${header_dirs} ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/foundation)
  target_link_libraries(${name}_static PUBLIC ${ARG_LIBS})

  if(ARG_OUTPUT)
    add_library(${ARG_OUTPUT} SHARED $<TARGET_OBJECTS:${name}_obj>)
    target_include_directories(${ARG_OUTPUT} PUBLIC ${PROJECT_SOURCE_DIR}/include)
    set(shared_libs ${ARG_LIBS})
    if(ARG_EXPORT_FOUNDATION)
      list(REMOVE_ITEM shared_libs foundation)
      list(PREPEND shared_libs "$<LINK_LIBRARY:WHOLE_ARCHIVE,foundation>")
    endif()
    target_link_libraries(${ARG_OUTPUT} PRIVATE ${shared_libs})
    if(MT_FUZZ)
      # clang links the sanitizer runtimes into programs only: a shared library of the fuzz
      # build leaves their symbols to the program that loads it.
      target_link_options(${ARG_OUTPUT} PRIVATE -Wl,-Bsymbolic)
    else()
      target_link_options(${ARG_OUTPUT} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
    endif()
  endif()
endfunction()
