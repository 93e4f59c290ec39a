// Random bytes for values that are stored or sent in the clear: row ids,
// nonces, salts. Never for keys.
#pragma once

#include <span>

namespace keyloft {

// Fills `out` from the system's cryptographic random source; false when the
// source fails (then nothing is to be made of `out`).
//
// The bytes come from a small pool of each thread, filled by one draw from
// the source for many calls: each draw of the source costs a lock and a
// system call, which an import of many entries (an id and a nonce each)
// would otherwise pay per value. No byte is handed out twice, and a process
// made by fork() never serves from the pool it inherited.
[[nodiscard]] bool random_bytes(std::span<unsigned char> out);

}  // namespace keyloft
