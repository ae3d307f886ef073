/* Stands in for kernel32's GetTickCount64, which Windows XP lacks but MinGW's static
 * thread runtime imports. The linker takes this definition of the import slot before
 * it would pull the import from kernel32, so the binaries load on XP; where the
 * system has the function, it is used. */
#include <windows.h>

typedef ULONGLONG(WINAPI *TickCount64Fn)(void);

static volatile LONGLONG s_tick_state; /* high 32 bits: wraps seen, low 32 bits: last tick */

static ULONGLONG WINAPI WrappedTickCount64(void)
{
  for (;;) {
    LONGLONG old = s_tick_state;
    DWORD now = GetTickCount();
    DWORD last = (DWORD)old;
    ULONGLONG wraps = (ULONGLONG)old >> 32;
    if (now < last)
      wraps++;
    LONGLONG next = (LONGLONG)((wraps << 32) | now);
    if (__sync_bool_compare_and_swap(&s_tick_state, old, next))
      return ((ULONGLONG)wraps << 32) | now;
  }
}

static ULONGLONG WINAPI ShimTickCount64(void);

#ifdef _WIN64
TickCount64Fn zerk_imp_GetTickCount64 __asm__("__imp_GetTickCount64") = ShimTickCount64;
#else
TickCount64Fn zerk_imp_GetTickCount64 __asm__("__imp__GetTickCount64@0") = ShimTickCount64;
#endif

static ULONGLONG WINAPI ShimTickCount64(void)
{
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  TickCount64Fn real = kernel ? (TickCount64Fn)(void (*)(void))GetProcAddress(kernel, "GetTickCount64") : NULL;
  zerk_imp_GetTickCount64 = real ? real : WrappedTickCount64;
  return zerk_imp_GetTickCount64();
}
