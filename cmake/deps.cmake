# Third-party code, identical in both builds.

# tinyxml2: built from its source package as a static library.
if(NOT EXISTS "${VELK_TINYXML2_DIR}/tinyxml2.cpp")
  message(FATAL_ERROR "tinyxml2 source not found in ${VELK_TINYXML2_DIR}; run scripts/setup")
endif()
add_library(tinyxml2 STATIC "${VELK_TINYXML2_DIR}/tinyxml2.cpp")
target_include_directories(tinyxml2 SYSTEM PUBLIC "${VELK_TINYXML2_DIR}")
target_compile_options(tinyxml2 PRIVATE -w)

# nlohmann-json: copied into the build tree so the cross build never sees the
# rest of the host's /usr/include.
set(VELK_DEPS_INCLUDE "${CMAKE_BINARY_DIR}/deps/include")
if(NOT EXISTS "${VELK_NLOHMANN_DIR}/json.hpp")
  message(FATAL_ERROR "nlohmann-json headers not found in ${VELK_NLOHMANN_DIR}; run scripts/setup")
endif()
file(COPY "${VELK_NLOHMANN_DIR}" DESTINATION "${VELK_DEPS_INCLUDE}")
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE "${VELK_DEPS_INCLUDE}")

# GoogleTest: the system's natively, built from its sources when cross compiling.
if(VELK_TESTS)
  if(CMAKE_CROSSCOMPILING)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory("${VELK_GOOGLETEST_SRC}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    add_library(velk_gtest INTERFACE)
    target_link_libraries(velk_gtest INTERFACE gtest gtest_main)
  else()
    find_package(GTest REQUIRED)
    add_library(velk_gtest INTERFACE)
    target_link_libraries(velk_gtest INTERFACE GTest::gtest GTest::gtest_main)
  endif()
endif()
