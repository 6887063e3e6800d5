// Account hashes at the lowest cost libsodium allows: the handlers that register accounts or check
// passwords would otherwise spend most of an execution in the hash (the hash itself is not under test
// here). Linked with -Wl,--wrap=crypto_pwhash_str,--wrap=crypto_pwhash_str_verify; verification reads the
// cost from the stored hash, and its answer for a stored hash and a password is remembered: it is a pure
// function of the two, and the targets try the same few pairs again and again.
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

extern "C" int __real_crypto_pwhash_str(char out[128], const char* passwd, unsigned long long passwdlen,
                                        unsigned long long opslimit, size_t memlimit);
extern "C" int __wrap_crypto_pwhash_str(char out[128], const char* passwd, unsigned long long passwdlen,
                                        unsigned long long, size_t) {
  constexpr unsigned long long kOpsLimitMin = 1;  // crypto_pwhash_argon2id_OPSLIMIT_MIN
  constexpr size_t kMemLimitMin = 8192;           // crypto_pwhash_argon2id_MEMLIMIT_MIN
  return __real_crypto_pwhash_str(out, passwd, passwdlen, kOpsLimitMin, kMemLimitMin);
}

extern "C" int __real_crypto_pwhash_str_verify(const char* str, const char* passwd, unsigned long long passwdlen);
extern "C" int __wrap_crypto_pwhash_str_verify(const char* str, const char* passwd, unsigned long long passwdlen) {
  static std::mutex lock;
  static std::unordered_map<std::string, int> answers;  // by stored hash, a zero byte and the password
  std::string key(str);
  key.push_back('\0');
  key.append(passwd, passwdlen);
  {
    std::lock_guard guard(lock);
    if (const auto known = answers.find(key); known != answers.end()) return known->second;
  }
  const int answer = __real_crypto_pwhash_str_verify(str, passwd, passwdlen);
  std::lock_guard guard(lock);
  if (answers.size() >= 4096) answers.clear();
  answers.emplace(std::move(key), answer);
  return answer;
}
