#include "storage/password.h"

#include <sodium.h>

#include <mutex>
#include <stdexcept>

#include "storage/password_pool.h"

namespace vx {

namespace {
void EnsureSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  });
}
}  // namespace

std::string HashPassword(const std::string& password) {
  EnsureSodium();
  char out[crypto_pwhash_STRBYTES];
  THashSlot slot;
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("password hash failed (out of memory)");
  return out;
}

bool VerifyPassword(const std::string& stored, const std::string& password) {
  if (!IsPasswordHash(stored)) return false;
  THashSlot slot;
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

bool IsPasswordHash(const std::string& stored) {
  EnsureSodium();
  if (stored.size() >= crypto_pwhash_STRBYTES || stored.find('\0') != std::string::npos) return false;
  // -1 means the text is not a hash of a supported algorithm.
  return crypto_pwhash_str_needs_rehash(stored.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

void VerifyDummyPassword(const std::string& password) {
  // Made once, from a random password, with the parameters of every stored hash.
  static const std::string dummy = [] {
    EnsureSodium();
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    return HashPassword(std::string(reinterpret_cast<const char*>(random), sizeof random));
  }();
  (void)VerifyPassword(dummy, password);
}

}  // namespace vx
