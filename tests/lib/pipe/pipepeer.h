// What the test program and pipe_peer.exe agree on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Message bodies that pipe_peer sends on request; the receiver checks every byte.
inline std::vector<uint8_t> PeerPattern(uint32_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; i++)
    bytes[i] = static_cast<uint8_t>((i * 131 + size) % 251);
  return bytes;
}

// Exit codes of pipe_peer beyond the Win32 errors of its "server" role.
enum PeerExit {
  kPeerOk = 0,
  kPeerUsage = 90,
  kPeerConnectFailed = 91,
  kPeerTimedOut = 92,
  kPeerWorkerStillRunning = 93,
  kPeerWrongDisconnectCount = 94,
  kPeerCloseNotZero = 95,
  kPeerSecondDisconnectMissing = 96,
  kPeerDisconnectOffWorker = 97,
};
