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
// made by fork() never serves from the pool it inherited: the pools serve
// only once pool_random_bytes has set up how a child learns that it is one,
// and every call before that draws from the source itself.
[[nodiscard]] bool random_bytes(std::span<unsigned char> out);

// Lets the pools serve. `run_in_fork_child` is to have a callback run in the
// child of every fork() from then on (src/platform's at_fork_in_child: the
// ground makes no system call of its own); the pools hand it the one that
// has a child drop the bytes it inherited. True when that is set up. Start-up
// calls it; only the first call asks `run_in_fork_child`, later ones answer
// as it did.
bool pool_random_bytes(bool (*run_in_fork_child)(void (*callback)()));

}  // namespace keyloft
