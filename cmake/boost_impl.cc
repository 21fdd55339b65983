// The non-template parts of Boost.Asio (with its SSL layer) and Boost.Beast, compiled once for the
// whole tree instead of in every file that includes them.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
