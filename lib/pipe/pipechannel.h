// One named pipe in message mode, overlapped, with one worker thread that hands every received
// message to a callback. Server mode (PipeChannelOpen) waits for a client, reads, and after a
// disconnect waits for the next one until closed. Client mode (PipeChannelConnect) opens an
// existing pipe and reads until the pipe breaks.
//
// A plain record with free functions. The owner calls PipeChannelInit, sets bufferStep and the
// callbacks, opens, and finally calls PipeChannelClose, which may be followed by another open.
//
// Threads: the worker runs every callback except the client's OnConnected (run by the opening
// thread before the worker starts, so it comes before OnStart and the first OnData) and the
// final OnDisconnected of PipeChannelClose (run by the closing thread). Writes run on the
// user's threads, one at a time, never on the worker. A callback must not close its channel.
//
// Client reads use the handle's default byte read mode, so one OnData on the client may hold
// several messages, or a part of one; the server reads whole messages.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

enum class PipeChannelState : uint8_t {
  Connect = 0,         // server: start waiting for a client
  ConnectPending = 1,  // server: a client connection is awaited
  Connected = 2,       // server: a client has connected
  Read = 3,            // issue a read of a whole message
  ReadPending = 4,     // a read is outstanding
  Broken = 5,          // the pipe broke or the client went away
};

// false from OnStart ends the worker with exit code 1, without OnEnd.
typedef bool (*PipeStartCallback)(HANDLE pipe);
typedef void (*PipeEventCallback)(HANDLE pipe);
// Returns how many bytes from the start of data it consumed. Fewer than count keeps the rest:
// it is offered once more, with whatever has arrived behind it, and then dropped.
typedef uint32_t (*PipeDataCallback)(HANDLE pipe, uint8_t* data, uint32_t count);

struct PipeChannel {
  HANDLE pipe;                // INVALID_HANDLE_VALUE while closed
  HANDLE worker;              // null when there is none
  std::atomic<uint8_t> stop;  // 1 asks the worker to end; 1 while closed
  std::atomic<uint8_t> ended; // set by the worker as its last touch of the record; 1 while closed
  uint32_t bufferStep;        // first size of both buffers and the read buffer's growth step
  std::atomic<uint32_t> reading;
  uint8_t* readBuffer;
  uint32_t readBufferSize;
  OVERLAPPED readOverlapped;
  uint8_t duplex;             // 1: also writes; 0: read only
  std::atomic<uint8_t> writing;  // 1 while a PipeChannelWrite is inside; Close waits for it
  uint8_t* writeBuffer;       // bufferStep bytes for the users to build a message in
  uint32_t writeBufferSize;
  OVERLAPPED writeOverlapped;
  std::atomic<PipeChannelState> state;  // written by the worker only
  uint32_t workerResult;      // the worker's exit code, valid once ended is set

  // Atomic so that a user may clear one while the worker runs.
  std::atomic<PipeStartCallback> OnStart;
  std::atomic<PipeEventCallback> OnEnd;
  std::atomic<PipeEventCallback> OnConnected;
  std::atomic<PipeEventCallback> OnDisconnected;
  std::atomic<PipeDataCallback> OnData;
};

// Sets the channel to closed, with no buffers, duplex, and no callbacks.
void PipeChannelInit(PipeChannel* channel);

// Server mode: creates the pipe for the current user, Administrators and SYSTEM only, as the
// first instance of the name, local clients only where the system can refuse remote ones.
// Returns a Win32 error; 0 also when the channel is already open (then nothing changes).
int PipeChannelOpen(PipeChannel* channel, uint32_t maxInstances, const wchar_t* name);

// Client mode: opens an existing pipe once (no wait for a busy pipe) and calls OnConnected.
// Returns a Win32 error: 2 when no server has the name; 0 when the channel is already open.
int PipeChannelConnect(PipeChannel* channel, const wchar_t* name);

// Sends one message and waits until the system has taken it. Returns 1 on a read-only
// channel, 6 on a closed one, the system's error when the write fails, and 995 when the
// channel is being closed before the write completed (the write is then cancelled).
int PipeChannelWrite(PipeChannel* channel, const void* data, uint32_t count);

// Stops the worker, waits for a write in progress to leave, calls OnDisconnected and releases
// everything. Returns the worker's exit code (0 after a stop, or when there was no worker).
int PipeChannelClose(PipeChannel* channel);

// The process id at the other end of an open channel: the client's for a server channel,
// the server's for a client channel. Returns a Win32 error; 127 before Windows Vista.
int PipeChannelGetClientProcessId(const PipeChannel* channel, DWORD* processId);
int PipeChannelGetServerProcessId(const PipeChannel* channel, DWORD* processId);
