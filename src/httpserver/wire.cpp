#include "httpserver/wire.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "base/text.h"

namespace velmora::httpserver::wire {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

template <bool isRequest>
bool Reached(const http::basic_parser<isRequest>& parser, Until until) {
  return until == Until::Header ? parser.is_header_done() : parser.is_done();
}

template <bool isRequest>
beast::error_code ParseBuffered(http::basic_parser<isRequest>& parser, beast::flat_buffer& buffer,
                                Until until) {
  beast::error_code ec;
  while (!Reached(parser, until)) {
    if (buffer.size() == 0) return http::error::need_more;
    buffer.consume(parser.put(buffer.data(), ec));
    if (ec) return ec;
  }
  return ec;
}

template <bool isRequest>
beast::error_code ParseReceived(http::basic_parser<isRequest>& parser, beast::flat_buffer& buffer,
                                Until until, beast::error_code ec, size_t n) {
  buffer.commit(n);
  if (ec == boost::asio::error::eof) {
    if (!parser.got_some()) return http::error::end_of_stream;
    ec = {};
    parser.put_eof(ec);
    return ec;
  }
  if (ec) return ec;
  return ParseBuffered(parser, buffer, until);
}

std::string_view StandardReason(unsigned code) {
  auto reason = http::obsolete_reason(static_cast<http::status>(code));
  return {reason.data(), reason.size()};
}

}  // namespace

boost::asio::mutable_buffer ReadSpace(beast::flat_buffer& buffer) {
  return buffer.prepare(beast::read_size(buffer, 65536));
}

struct RequestReader::Impl {
  http::request_parser<http::string_body> parser;
};

RequestReader::RequestReader(size_t headerLimit, uint64_t bodyLimit)
    : impl_(std::make_unique<Impl>()) {
  impl_->parser.header_limit(static_cast<std::uint32_t>(
      std::min<size_t>(headerLimit, std::numeric_limits<std::uint32_t>::max())));
  impl_->parser.body_limit(bodyLimit);
}

RequestReader::~RequestReader() = default;

beast::error_code RequestReader::Parse(beast::flat_buffer& buffer, Until until) {
  return ParseBuffered(impl_->parser, buffer, until);
}

beast::error_code RequestReader::Received(beast::flat_buffer& buffer, Until until,
                                          beast::error_code ec, size_t n) {
  return ParseReceived(impl_->parser, buffer, until, ec, n);
}

bool RequestReader::Done() const { return impl_->parser.is_done(); }

Request RequestReader::Head() const {
  const auto& msg = impl_->parser.get();
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  req.host = std::string(msg[http::field::host]);
  for (const auto& field : msg) {
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return req;
}

unsigned RequestReader::Version() const { return impl_->parser.get().version(); }

bool RequestReader::IsHead() const { return impl_->parser.get().method() == http::verb::head; }

bool RequestReader::KeepAlive() const { return impl_->parser.get().keep_alive(); }

bool RequestReader::ExpectsContinue() const {
  return beast::iequals(impl_->parser.get()[http::field::expect], "100-continue");
}

std::string RequestReader::TakeBody() { return std::move(impl_->parser.get().body()); }

struct ResponseReader::Impl {
  http::response_parser<http::string_body> parser;
};

ResponseReader::ResponseReader(uint64_t bodyLimit) : impl_(std::make_unique<Impl>()) {
  impl_->parser.body_limit(bodyLimit);
}

ResponseReader::~ResponseReader() = default;

beast::error_code ResponseReader::Parse(beast::flat_buffer& buffer, Until until) {
  return ParseBuffered(impl_->parser, buffer, until);
}

beast::error_code ResponseReader::Received(beast::flat_buffer& buffer, Until until,
                                           beast::error_code ec, size_t n) {
  return ParseReceived(impl_->parser, buffer, until, ec, n);
}

int ResponseReader::Status() const { return static_cast<int>(impl_->parser.get().result_int()); }

bool ResponseReader::KeepAlive() const { return impl_->parser.get().keep_alive(); }

std::string ResponseReader::TakeBody() { return std::move(impl_->parser.get().body()); }

std::string StatusLine(unsigned version, int status, std::string_view reason) {
  if (status < 0 || status > 999) throw std::invalid_argument("invalid status-code");
  auto code = static_cast<unsigned>(status);
  if (reason.empty()) reason = StandardReason(code);
  auto digit = [](unsigned n) { return static_cast<char>('0' + n % 10); };
  std::string line = "HTTP/";
  for (char c : {digit(version / 10), '.', digit(version), ' ', digit(code / 100), digit(code / 10),
                 digit(code), ' '}) {
    line += c;
  }
  line += reason;
  line += "\r\n";
  return line;
}

std::string AnswerText(Response res, bool isHead, bool keepAlive) {
  std::string out = StatusLine(11, res.status);
  Headers fields;
  std::string contentLength;
  for (auto& header : res.headers) {
    if (EqualFoldASCII(header.first, "Content-Length")) {
      contentLength = std::move(header.second);
      continue;
    }
    if (EqualFoldASCII(header.first, "Connection")) continue;
    // Beast keeps a repeated name next to its last occurrence.
    auto last = std::find_if(fields.rbegin(), fields.rend(), [&](const auto& field) {
      return EqualFoldASCII(field.first, header.first);
    });
    fields.insert(last == fields.rend() ? fields.end() : last.base(), std::move(header));
  }
  const bool mayHaveBody = !(res.status / 100 == 1 || res.status == 204 || res.status == 304);
  if (mayHaveBody) {
    bool keepLength = isHead && !contentLength.empty();
    fields.emplace_back("Content-Length",
                        keepLength ? std::move(contentLength) : std::to_string(res.body.size()));
  }
  if (!keepAlive) fields.emplace_back("Connection", "close");
  for (const auto& [name, value] : fields) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  if (mayHaveBody && !isHead) out += res.body;
  return out;
}

}  // namespace velmora::httpserver::wire
