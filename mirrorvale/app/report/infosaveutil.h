// DeviceInfo.txt: a plain-text picture of the machine for the maker's support, written into the
// result folder after a clone that counted an error or was cancelled. It holds personal data (user
// and computer names, the user's SID, network addresses, serial numbers).
#pragma once

// 8-bit path (ANSI code page). True when every line was written.
bool WriteDetailsFile(const char* path);
