# The sample-rate converter beside speexdsp and libsamplerate; built only where `make bench`
# installed them (the tests do not need them).
pkg_check_modules(SPEEXDSP QUIET IMPORTED_TARGET speexdsp)
pkg_check_modules(SAMPLERATE QUIET IMPORTED_TARGET samplerate)
if(benchmark_FOUND AND SPEEXDSP_FOUND AND SAMPLERATE_FOUND)
  add_executable(bench_resamplers ${CMAKE_CURRENT_LIST_DIR}/ResamplerBench.cpp)
  target_link_libraries(bench_resamplers PRIVATE orvix_device PkgConfig::SPEEXDSP PkgConfig::SAMPLERATE
                        benchmark::benchmark)
endif()
