#pragma once
// What Beast's http::async_read and http::async_read_header do between two
// socket reads, for code that makes the reads itself. Beast's composed read
// operations are compiled anew for every stream and completion handler and
// were most of what an HTTP source file cost to build; Beast's parser stays.
// Header-only: the local API client and the test servers use it too.
//
//   auto ec = Parse(parser, buffer, until);
//   while (ec == http::error::need_more) {
//     read into ReadSpace(buffer), ending with (readEc, n);
//     ec = Received(parser, buffer, until, readEc, n);
//   }

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>

namespace velmora::httpserver::read_steps {

// Where a read ends: once the header is in, or once the whole message is.
enum class Until { Header, Message };

template <bool isRequest>
bool Reached(const boost::beast::http::basic_parser<isRequest>& parser, Until until) {
  return until == Until::Header ? parser.is_header_done() : parser.is_done();
}

// Parses what `buffer` holds. http::error::need_more: read more.
template <bool isRequest>
boost::beast::error_code Parse(boost::beast::http::basic_parser<isRequest>& parser,
                               boost::beast::flat_buffer& buffer, Until until) {
  boost::beast::error_code ec;
  while (!Reached(parser, until)) {
    if (buffer.size() == 0) return boost::beast::http::error::need_more;
    buffer.consume(parser.put(buffer.data(), ec));
    if (ec) return ec;
  }
  return ec;
}

// Where the next read puts its bytes (as much as Beast's reads ask for).
inline boost::asio::mutable_buffer ReadSpace(boost::beast::flat_buffer& buffer) {
  return buffer.prepare(boost::beast::read_size(buffer, 65536));
}

// A read of `n` bytes into ReadSpace ended with `ec`: parses them. The end of
// the stream completes a message that ends there, is http::error::
// partial_message inside one and http::error::end_of_stream before one.
template <bool isRequest>
boost::beast::error_code Received(boost::beast::http::basic_parser<isRequest>& parser,
                                  boost::beast::flat_buffer& buffer, Until until,
                                  boost::beast::error_code ec, std::size_t n) {
  buffer.commit(n);
  if (ec == boost::asio::error::eof) {
    if (!parser.got_some()) return boost::beast::http::error::end_of_stream;
    ec = {};
    parser.put_eof(ec);
    return ec;
  }
  if (ec) return ec;
  return Parse(parser, buffer, until);
}

}  // namespace velmora::httpserver::read_steps
