// Basic: export macro, calling convention and the wait constants shared by
// threads and events.
#pragma once

#include <cstdint>

// Only what carries BASIC_API leaves libBasic; everything else is hidden.
#if defined(_WIN32)
#  if defined(BASIC_BUILDING)
#    define BASIC_API __declspec(dllexport)
#  else
#    define BASIC_API __declspec(dllimport)
#  endif
#else
#  define BASIC_API __attribute__((visibility("default")))
#endif

// Callbacks handed to the library use the platform's system calling
// convention on 32-bit Windows and the default one elsewhere.
#if defined(_WIN32) && !defined(_WIN64)
#  define BASIC_CALL __stdcall
#else
#  define BASIC_CALL
#endif

namespace ZK_LIB {

// Results of WaitForSingleObjectEx, with the values the Windows API uses so
// that callers ported from there keep working.
constexpr unsigned long WAIT_OBJECT_0_EX = 0x00000000UL;  // ended / signalled
constexpr unsigned long WAIT_TIMEOUT_EX = 0x00000102UL;   // 258
constexpr unsigned long WAIT_FAILED_EX = 0xFFFFFFFFUL;    // invalid object or failure

// Time-out value meaning "wait without limit".
constexpr unsigned long INFINITE_EX = 0xFFFFFFFFUL;

}  // namespace ZK_LIB
