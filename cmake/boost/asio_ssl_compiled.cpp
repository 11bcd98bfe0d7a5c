// Asio's TLS code (OpenSSL), compiled here once; an object of its own, so
// that a program without TLS links no OpenSSL for it.
#include <boost/asio/ssl/impl/src.hpp>
