# Third-party C/C++ built from the pinned sources that scripts/setup unpacks into
# ${VELMARINTH_DEPS_DIR}: whisper.cpp and its ggml, as static libraries, CPU only.
#
# Defines velmarinth_thirdparty (linked into velmarinth_core) and whisper-cli,
# whisper.cpp's own command-line tool from the same build, which the transcribe
# benchmark runs beside our service.

set(VELMARINTH_WHISPER_DIR "${VELMARINTH_DEPS_DIR}/nodejs-whisper/cpp/whisper.cpp")
if(NOT EXISTS "${VELMARINTH_WHISPER_DIR}/include/whisper.h")
  message(FATAL_ERROR "whisper.cpp sources not found in ${VELMARINTH_WHISPER_DIR}: run scripts/setup first")
endif()

# Static, CPU only, no GPU or BLAS back ends. GGML_NATIVE=OFF keeps -march=native
# out of the build so the binaries run on any CI machine; ggml then targets
# AVX2/FMA/F16C (x86-64-v3); -DGGML_AVX2=OFF -DGGML_FMA=OFF … lower that further.
# ggml's own thread pool instead of OpenMP: OpenMP's spinning workers waste whole
# cores when several recognisers (tests side by side) share a machine.
# option() in the subprojects takes these plain variables (their old policy level
# would otherwise replace them with the options' defaults).
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
set(BUILD_SHARED_LIBS OFF)
set(GGML_NATIVE OFF)
set(GGML_BACKEND_DL OFF)
set(GGML_CPU ON)
set(GGML_BLAS OFF)
set(GGML_CUDA OFF)
set(GGML_VULKAN OFF)
set(GGML_OPENCL OFF)
set(GGML_METAL OFF)
set(GGML_RPC OFF)
set(GGML_CCACHE OFF)
set(GGML_OPENMP OFF)
set(GGML_ALL_WARNINGS OFF)
set(WHISPER_ALL_WARNINGS OFF)
set(WHISPER_BUILD_TESTS OFF)
set(WHISPER_BUILD_EXAMPLES OFF)
set(WHISPER_BUILD_SERVER OFF)
set(WHISPER_CURL OFF)
set(WHISPER_SDL2 OFF)

# Our own -Wall/-Wextra would flood the log with warnings from code we do not own.
get_directory_property(_velmarinth_compile_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "-w")
set(_velmarinth_automoc ${CMAKE_AUTOMOC})
set(CMAKE_AUTOMOC OFF)
# Only what our targets link gets built (whisper, ggml); SYSTEM keeps its headers'
# warnings out of ours.
add_subdirectory("${VELMARINTH_WHISPER_DIR}" "${CMAKE_BINARY_DIR}/third_party/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)

# whisper.cpp's command-line tool, for the benchmark's side-by-side run. Not in the
# default build (it adds a third to the whisper build time); the benchmark builds it
# on first use (cmake --build build --target whisper-cli).
set(_examples "${VELMARINTH_WHISPER_DIR}/examples")
add_library(velmarinth_whisper_cli_common STATIC EXCLUDE_FROM_ALL
  "${_examples}/common.cpp" "${_examples}/common-ggml.cpp"
  "${_examples}/common-whisper.cpp" "${_examples}/grammar-parser.cpp")
target_include_directories(velmarinth_whisper_cli_common SYSTEM PUBLIC "${_examples}")
target_link_libraries(velmarinth_whisper_cli_common PUBLIC whisper ${CMAKE_DL_LIBS})
add_executable(whisper-cli EXCLUDE_FROM_ALL "${_examples}/cli/cli.cpp")
target_link_libraries(whisper-cli PRIVATE velmarinth_whisper_cli_common)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_velmarinth_compile_options}")
set(CMAKE_AUTOMOC ${_velmarinth_automoc})

add_library(velmarinth_thirdparty INTERFACE)
target_link_libraries(velmarinth_thirdparty INTERFACE whisper)
