# Wavefile, Loopcatch's sample-file reader and writer: unit tests with
# hand-built files, compiled straight from the module's source.
add_module_test(wavefile_test SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/WavefileReadTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/WavefileWriteTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/WavefileBytes.cpp
  ${CMAKE_SOURCE_DIR}/sampler/Wavefile.cpp)
