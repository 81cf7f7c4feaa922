// The one translation unit that compiles Boost.Asio, Asio's TLS and Boost.Beast
// (the rest of the network layer includes their headers only).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
