#pragma once
// VEXMIRA_ASAN is 1 when AddressSanitizer is compiled in: g++ says __SANITIZE_ADDRESS__, clang
// __has_feature(address_sanitizer).

#if defined(__SANITIZE_ADDRESS__)
#define VEXMIRA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXMIRA_ASAN 1
#endif
#endif
#ifndef VEXMIRA_ASAN
#define VEXMIRA_ASAN 0
#endif
