// windows.h first: the API headers below build on its types.
#include "platform/windows/win.h"

#include <bcrypt.h>

#include "platform/platform.h"

namespace velmora::platform {
namespace {

// Opened once and kept for the life of the process; the providers are thread-safe.
BCRYPT_ALG_HANDLE Provider(bool hmac) {
  static BCRYPT_ALG_HANDLE plain = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    ::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    return h;
  }();
  static BCRYPT_ALG_HANDLE keyed = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    ::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr,
                                  BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return h;
  }();
  return hmac ? keyed : plain;
}

// SHA-256 of `data`, keyed (HMAC) when `key` is given. A failure of the system
// provider is a broken installation; the all-zero result then never matches.
std::array<uint8_t, 32> Digest(std::span<const uint8_t> data, const uint8_t* key, size_t keyLen) {
  std::array<uint8_t, 32> out{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(Provider(key != nullptr), &hash, nullptr, 0,
                                         const_cast<uint8_t*>(key), static_cast<ULONG>(keyLen),
                                         0))) {
    return out;
  }
  bool ok = BCRYPT_SUCCESS(::BCryptHashData(hash, const_cast<uint8_t*>(data.data()),
                                            static_cast<ULONG>(data.size()), 0)) &&
            BCRYPT_SUCCESS(::BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0));
  ::BCryptDestroyHash(hash);
  if (!ok) out.fill(0);
  return out;
}

}  // namespace

Result<std::vector<uint8_t>> RandomBytes(size_t count) {
  std::vector<uint8_t> out(count);
  if (count > 0 && !BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(count),
                                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return Fail("random: the system's random source failed");
  }
  return out;
}

std::array<uint8_t, 32> Sha256(std::span<const uint8_t> data) { return Digest(data, nullptr, 0); }

std::array<uint8_t, 32> HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  // An empty key pads to the same block of zeros as a single zero byte.
  static const uint8_t kNoKey = 0;
  if (key.empty()) return Digest(data, &kNoKey, 1);
  return Digest(data, key.data(), key.size());
}

}  // namespace velmora::platform
