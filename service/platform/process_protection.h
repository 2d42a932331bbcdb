#pragma once
// What every program of ours does first, before it reads a secret or writes a file.

namespace quilmark::platform {

// Keeps the process's memory (PINs, pass phrases, private keys) to itself:
// - the process is not dumpable: no core file is written when it crashes, and other processes of
//   the same user can neither trace it nor read its memory or /proc files (only root can);
// - private keys that OpenSSL holds (the key cache, the TLS key) live in its secure heap, a
//   separate mapping that is left out of any dump that is still made and kept out of swap where
//   the memory-lock limit allows.
// False when the dump protection cannot be set (the secure heap is a best effort).
bool KeepMemoryPrivate();

// New files and folders are the user's alone (umask 077): whatever umask the process was started
// with, a file made with the usual 0666 becomes 0600 and a folder 0700.
void MakeNewFilesPrivate();

}  // namespace quilmark::platform
