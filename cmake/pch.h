// Headers that nearly every unit parses, precompiled once per build tree (cmake/precompiled.cmake).
// winsock2.h goes before windows.h, as the units that use sockets need.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
