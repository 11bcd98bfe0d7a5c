# Asio and Beast are header-only by default: every source that includes them
# compiles their non-template code again (Asio's scheduler, reactor and
# error categories, Beast's HTTP field table, WebSocket hashing and its
# zlib), which with the sanitizers is a large share of such a source's
# compile time. Here it is compiled once, in tvq_boost_net, and every user of
# Boost::headers links it. The macros hold for every source of the build, so
# that no object keeps an inline copy of what the library defines.
add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
set(tvq_boost_net_sources ${CMAKE_CURRENT_LIST_DIR}/boost/asio_compiled.cpp
    ${CMAKE_CURRENT_LIST_DIR}/boost/beast_compiled.cpp)
if(NOT WIN32)
  # Asio's TLS streams (OpenSSL; no mingw build of it here).
  list(APPEND tvq_boost_net_sources ${CMAKE_CURRENT_LIST_DIR}/boost/asio_ssl_compiled.cpp)
endif()
add_library(tvq_boost_net STATIC ${tvq_boost_net_sources})
# Each part an object of its own: a program without Beast or TLS links
# neither.
set_target_properties(tvq_boost_net PROPERTIES UNITY_BUILD OFF)
target_link_libraries(tvq_boost_net PUBLIC Threads::Threads)
if(WIN32)
  target_include_directories(tvq_boost_net SYSTEM PUBLIC ${TVQ_HOST_HEADERS})
  target_link_libraries(tvq_boost_net PUBLIC ws2_32 mswsock)
else()
  target_link_libraries(tvq_boost_net PUBLIC OpenSSL::SSL)
endif()
set_property(TARGET Boost::headers APPEND PROPERTY INTERFACE_LINK_LIBRARIES tvq_boost_net)
# The stand-in tools' copy, without sanitizers (tvq_plain_twin in
# cmake/Tessarin.cmake); they take Boost's headers through it, since
# Boost::headers brings the instrumented library.
if(TVQ_SANITIZE AND TVQ_BUILD_TESTS)
  add_library(tvq_boost_net_plain STATIC ${tvq_boost_net_sources})
  set_target_properties(tvq_boost_net_plain PROPERTIES UNITY_BUILD OFF)
  target_include_directories(tvq_boost_net_plain SYSTEM PUBLIC
                             $<TARGET_PROPERTY:Boost::headers,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(tvq_boost_net_plain PUBLIC Threads::Threads OpenSSL::SSL)
  tvq_without_sanitizers(tvq_boost_net_plain)
endif()
