#pragma once
// svc.log: the service's log file, capped in size with one older generation.

#include <filesystem>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "platform/platform.h"

namespace velmora::svc {

inline constexpr uint64_t kLogMax = 1048576;

class SvcLog final : public log::Writer {
 public:
  // Opens FOLDER/svc.log for appending (created 0600).
  static Result<std::shared_ptr<SvcLog>> Open(const std::filesystem::path& folder, uint64_t max);

  Result<size_t> Write(std::string_view bytes) override;
  Result<void> Close();

 private:
  SvcLog(std::filesystem::path path, uint64_t max, platform::OpenedAppendFile opened);
  void rotate();  // with mu_ held

  std::mutex mu_;  // serialises writes, rotation and closing
  std::filesystem::path path_;
  uint64_t max_;
  std::unique_ptr<platform::AppendFile> f_;  // absent after Close or a failed reopen
  uint64_t size_;
  bool midLine_ = false;  // the last write failed, perhaps part-way through its line
};

}  // namespace velmora::svc
