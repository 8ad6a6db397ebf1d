# Wavefile, Loopcatch's sample-file codec, with FileReader and FileWriter,
# the files under it: unit tests with hand-built files, compiled straight
# from the module's source.
add_module_test(wavefile_test SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/WavefileReadTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/WavefileWriteTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/FileWriterTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/WavefileBytes.cpp
  ${CMAKE_SOURCE_DIR}/sampler/Wavefile.cpp
  ${CMAKE_SOURCE_DIR}/sampler/FileAccess.cpp
  ${CMAKE_SOURCE_DIR}/sampler/FileReader.cpp
  ${CMAKE_SOURCE_DIR}/sampler/FileWriter.cpp)

# Interop with libsndfile and sox: native builds only (the libsndfile here is
# 64-bit Linux).
if(NOT CMAKE_CROSSCOMPILING AND NOT KESTROW_32BIT)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  add_module_test(wavefile_interop_test SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/WavefileInteropTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/WavefileBytes.cpp
    ${CMAKE_SOURCE_DIR}/sampler/Wavefile.cpp
    ${CMAKE_SOURCE_DIR}/sampler/FileAccess.cpp
    ${CMAKE_SOURCE_DIR}/sampler/FileReader.cpp
    ${CMAKE_SOURCE_DIR}/sampler/FileWriter.cpp
    LIBS PkgConfig::SNDFILE)
endif()
