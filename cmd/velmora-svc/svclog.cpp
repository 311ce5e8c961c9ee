#include "svclog.h"

namespace velmora::svc {

namespace fs = std::filesystem;

SvcLog::SvcLog(fs::path path, uint64_t max, platform::OpenedAppendFile opened)
    : path_(std::move(path)), max_(max), f_(std::move(opened.file)), size_(opened.size) {}

Result<std::shared_ptr<SvcLog>> SvcLog::Open(const fs::path& folder, uint64_t max) {
  fs::path path = folder / "svc.log";
  auto opened = platform::OpenAppend(path, 0600);
  if (!opened) return Fail(opened.error());
  return std::shared_ptr<SvcLog>(new SvcLog(path, max, std::move(*opened)));
}

Result<size_t> SvcLog::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (!f_) return Fail(platform::FileClosed());
  if (size_ > 0 && size_ + bytes.size() > max_) {
    rotate();
    if (!f_) return Fail(platform::FileClosed());
  }
  // A line cut short (a full disk) is ended before the next one goes on.
  std::string joined;
  if (midLine_ && !bytes.empty()) {
    joined = Cat("\n", bytes);
    bytes = joined;
  }
  auto n = f_->Write(bytes);
  if (n) size_ += *n;
  // A failed write may have written part of its line: take it as cut short.
  midLine_ = !n;
  return n;
}

void SvcLog::rotate() {
  (void)f_->Close();
  f_.reset();
  std::error_code ec;
  fs::rename(path_, fs::path(path_.string() + ".1"), ec);
  // After a failed rename keep appending; the next write tries again.
  auto reopened = platform::OpenAppend(path_, 0600, /*truncate=*/!ec);
  if (!reopened) return;
  f_ = std::move(reopened->file);
  if (!ec) {
    size_ = 0;
    midLine_ = false;
  }
}

Result<void> SvcLog::Close() {
  std::lock_guard lock(mu_);
  if (!f_) return {};
  auto r = f_->Close();
  f_.reset();
  return r;
}

}  // namespace velmora::svc
