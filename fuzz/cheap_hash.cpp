// Account hashes at the lowest cost libsodium allows: the handlers that register accounts or check
// passwords would otherwise spend most of an execution in the hash (the hash itself is not under test
// here). Linked with -Wl,--wrap=crypto_pwhash_str; verification reads the cost from the stored hash.
#include <cstddef>

extern "C" int __real_crypto_pwhash_str(char out[128], const char* passwd, unsigned long long passwdlen,
                                        unsigned long long opslimit, size_t memlimit);
extern "C" int __wrap_crypto_pwhash_str(char out[128], const char* passwd, unsigned long long passwdlen,
                                        unsigned long long, size_t) {
  constexpr unsigned long long kOpsLimitMin = 1;  // crypto_pwhash_argon2id_OPSLIMIT_MIN
  constexpr size_t kMemLimitMin = 8192;           // crypto_pwhash_argon2id_MEMLIMIT_MIN
  return __real_crypto_pwhash_str(out, passwd, passwdlen, kOpsLimitMin, kMemLimitMin);
}
