#pragma once
// HTTP/1.1 messages from and to bytes, for code that makes its own socket
// reads and writes: the server, the local API client and the test servers.
// Beast's parser reads them, compiled once, in wire.cpp. Beast's composed
// operations are not used: they are compiled anew for every stream and
// completion handler and were most of what an HTTP file cost to build.
//
// Reading one message, as Beast's http::async_read (or async_read_header)
// does between its socket reads:
//   auto ec = reader.Parse(buffer, until);
//   while (ec == http::error::need_more) {
//     read into ReadSpace(buffer), ending with (readEc, n);
//     ec = reader.Received(buffer, until, readEc, n);
//   }
// The errors are Beast's (http::error::body_limit, end_of_stream, ...) or the
// read's. The end of the stream completes a message that ends there, is
// http::error::partial_message inside one and end_of_stream before one.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "httpserver/httpserver.h"

namespace velmora::httpserver::wire {

// Where a read ends: once the header is in, or once the whole message is.
enum class Until { Header, Message };

// Where the next socket read puts its bytes (as much as Beast's reads ask for).
boost::asio::mutable_buffer ReadSpace(boost::beast::flat_buffer& buffer);

class RequestReader {
 public:
  RequestReader(size_t headerLimit, uint64_t bodyLimit);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  boost::system::error_code Parse(boost::beast::flat_buffer& buffer, Until until);
  boost::system::error_code Received(boost::beast::flat_buffer& buffer, Until until,
                                     boost::system::error_code ec, size_t n);
  // The whole request is in.
  bool Done() const;

  // What the header said so far.
  Request Head() const;  // without remoteAddr and body
  unsigned Version() const;  // 11 for HTTP/1.1
  bool IsHead() const;
  bool KeepAlive() const;
  bool ExpectsContinue() const;  // Expect: 100-continue
  std::string TakeBody();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class ResponseReader {
 public:
  explicit ResponseReader(uint64_t bodyLimit);
  ~ResponseReader();
  ResponseReader(const ResponseReader&) = delete;
  ResponseReader& operator=(const ResponseReader&) = delete;

  boost::system::error_code Parse(boost::beast::flat_buffer& buffer, Until until);
  boost::system::error_code Received(boost::beast::flat_buffer& buffer, Until until,
                                     boost::system::error_code ec, size_t n);

  int Status() const;
  bool KeepAlive() const;
  std::string TakeBody();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "HTTP/1.1 200 OK\r\n" for version 11: the standard reason when `reason`
// is empty. Throws std::invalid_argument for a status beyond 999.
std::string StatusLine(unsigned version, int status, std::string_view reason = {});

// The bytes of the server's answer as Beast's serializer wrote them: the
// handler's headers in order (a repeated name kept with its first), then
// the length (a HEAD answer keeps the one it was given) and Connection:
// close when the connection ends after it. Content-Length and Connection
// headers of the handler's own are replaced.
std::string AnswerText(Response res, bool isHead, bool keepAlive);

}  // namespace velmora::httpserver::wire
