// Beast's non-template code (HTTP field tables, WebSocket hashing and
// masking, its zlib), compiled here once instead of in every source that
// includes Beast (BOOST_BEAST_SEPARATE_COMPILATION).
#include <boost/beast/src.hpp>
