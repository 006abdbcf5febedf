# Model status, enabling and removal, and downloads.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)

add_library(orv_lm_models STATIC
  ${CMAKE_CURRENT_LIST_DIR}/status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/enable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download.cpp
)
set_target_properties(orv_lm_models PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(orv_lm_models PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(orv_lm_models
  PUBLIC orv_lm orv_core Threads::Threads
  PRIVATE CURL::libcurl OpenSSL::Crypto OpenSSL::SSL)
