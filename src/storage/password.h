// Account passwords: stored as salted, memory-hard hashes (Argon2id through libsodium), never in the
// clear. Older databases may still hold a plain value; IsPasswordHash tells the two apart so that the
// login can accept such a value once and store it hashed (account_store.h).
//
// Hashing and verifying take a noticeable time and 64 MiB of memory on purpose; each waits for one of the
// process's hash slots (password_pool.h). Do not call them while holding the storage lock or a session
// thread's locks. Any thread may call these functions.
#pragma once

#include <string>

namespace vx {

// A new hash of the password (a different salt each call). Throws std::runtime_error when the hash
// cannot be computed (out of memory).
std::string HashPassword(const std::string& password);
// True when `stored` is a hash made by HashPassword and the password matches it. A value that is not
// a hash never verifies here.
bool VerifyPassword(const std::string& stored, const std::string& password);
// True when the stored value is a password hash; false for a legacy plain value.
bool IsPasswordHash(const std::string& stored);
// Verifies the password against a hash that no account has, and so costs what a real check costs: a login
// whose account does not exist takes as long as one with a wrong password, and timing tells no names.
void VerifyDummyPassword(const std::string& password);

}  // namespace vx
