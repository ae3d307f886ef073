// The presses that open a window of ours or start the clone (Start, the disk list, the Filter
// window, the Settings dialog) run only while the program is quiet: no device poll runs (it pumps
// messages between the changes it applies), no device change waits to be applied (the disks are
// about to change), no hold is on (a box, a dialog, a count or a listing holds disk and folder
// objects) and no other window of ours is up (its modal loop would run what we start inside it). A press that comes at another time waits here, one per kind, and runs at the
// first quiet moment in the order pressed, unless by then it no longer applies.
#pragma once

enum class QuietKind { kStart, kSourceList, kFilter, kSettings };

struct QuietAction {
  void (*run)() = nullptr;
  // Whether the press still makes sense (a clone started meanwhile, a source that went); asked when
  // it would run and while it waits, but not while a device change is half applied (a clone
  // running is asked about at once). Null: always.
  bool (*applies)() = nullptr;
};

// Runs the action at once when the program is quiet and nothing waits before it; otherwise keeps it
// (a second press of a kind that waits already is dropped).
void RunWhenQuiet(QuietKind kind, QuietAction action);
// No poll, no change waiting, no hold, no window of ours up and no press of ours running.
bool ProgramIsQuiet();
// A press waits and the program is quiet: it runs at the queue's next tick (in 50 ms). The device
// poll skips its turn then, so that a run of slow polls cannot keep it waiting.
bool QuietActionDue();
bool QuietActionWaiting(QuietKind kind);
// Drops whatever waits, and the timer (shutdown).
void ClearQuietActions();
