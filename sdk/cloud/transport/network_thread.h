// The one network thread that every transport's sockets run on.
#pragma once

#include <boost/asio/io_context.hpp>

namespace vesk::cloud {

// The one network thread that every WebSocket transport's sockets run on. Started on first use; it
// runs for the rest of the process.
boost::asio::io_context& networkContext();

}  // namespace vesk::cloud
