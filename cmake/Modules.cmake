# add_sep_module(NAME SOURCES ... [ASSERTIONS])
# Builds NAME.sep at the top of the build folder: a shared library with its
# own copy of the frame that exports nothing but `main`.
set(SE_SDK_DIR ${CMAKE_SOURCE_DIR}/se_sdk)
set(SE_SDK_SOURCES ${SE_SDK_DIR}/SEModule_base.cpp ${SE_SDK_DIR}/SEPin.cpp)

function(add_sep_module name)
  cmake_parse_arguments(ARG "ASSERTIONS" "" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES} ${SE_SDK_SOURCES})
  target_compile_options(${name} PRIVATE ${KESTROW_MODULE_WARNINGS})
  if(ARG_ASSERTIONS)
    target_compile_definitions(${name} PRIVATE SE_SDK_ASSERTIONS)
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".sep"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  if(WIN32)
    # Exports `main` alone and links the C++ runtime and threads in, so the
    # file needs no DLL beyond Windows' own.
    target_sources(${name} PRIVATE ${SE_SDK_DIR}/exports.def)
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${SE_SDK_DIR}/exports.map -Wl,-Bsymbolic)
    if(NOT KESTROW_SANITIZED)
      # Sanitizer runtimes live in the executable, so only plain builds check this.
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${SE_SDK_DIR}/exports.map)
    find_package(Threads REQUIRED)
    target_link_libraries(${name} PRIVATE Threads::Threads)
  endif()
endfunction()
