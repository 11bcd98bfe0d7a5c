// Asio's non-template code, compiled here once instead of in every source
// that includes Asio (BOOST_ASIO_SEPARATE_COMPILATION, cmake/Dependencies.cmake).
#include <boost/asio/impl/src.hpp>
