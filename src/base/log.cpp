#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace velmora::log {
namespace {

std::mutex& WriterMu() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<Writer>& CurrentWriter() {
  static std::shared_ptr<Writer> writer;
  return writer;
}

}  // namespace

void SetWriter(std::shared_ptr<Writer> writer) {
  std::lock_guard lock(WriterMu());
  CurrentWriter() = std::move(writer);
}

std::string Timestamp(std::time_t when) {
  // std::localtime shares one result buffer on some systems; the lock keeps
  // our copy whole (nothing else in the program converts local times).
  static std::mutex localtimeMu;
  std::tm local{};
  {
    std::lock_guard lock(localtimeMu);
    if (const std::tm* t = std::localtime(&when)) local = *t;
  }
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local);
  return buf;
}

void Print(std::string_view message) {
  std::string line = Timestamp(std::time(nullptr));
  line.push_back(' ');
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  // One lock for the whole line keeps lines from different tasks whole.
  std::lock_guard lock(WriterMu());
  if (auto& w = CurrentWriter()) {
    (void)w->Write(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace velmora::log
