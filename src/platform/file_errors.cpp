#include "platform/file_errors.h"

#include "platform/platform.h"

namespace velmora::platform {
namespace {

const Error& NotExistSentinel() {
  static const Error err("file does not exist");
  return err;
}

}  // namespace

Error MissingFile(const Error& err) { return Error(err.Message(), NotExistSentinel()); }

const Error& FileClosed() {
  static const Error err("file already closed");
  return err;
}

bool IsNotExist(const Error& err) { return Is(err, NotExistSentinel()); }

}  // namespace velmora::platform
