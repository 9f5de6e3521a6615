// What the lifetime suites share: the types of the library's entries they call, found by
// name in the library they loaded by path, and the bench they load into it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "support/Platform.h"

#ifdef _WIN32
#define KX_CALL __stdcall
#else
#define KX_CALL
#endif

namespace kavrix::test {

using LoadBenchFn = int (*)(const char*);
using FailFn = int (*)(int, const char*);
using LogFn = std::size_t (*)(char*, std::size_t);
using LogClearFn = void (*)();
using NoArgsFn = std::uint32_t(KX_CALL*)();
using IndexFn = std::uint32_t(KX_CALL*)(std::uint32_t);
using TwoArgsFn = std::uint32_t(KX_CALL*)(std::uint32_t, std::uint32_t);
using ScanLimitsFn = std::uint32_t(KX_CALL*)(std::uint32_t, std::uint32_t, std::uint32_t);
using ADModeFn = std::uint32_t(KX_CALL*)(std::uint32_t, std::uint8_t, std::uint8_t);
using CallbackFn = void(KX_CALL*)(std::uint16_t*, std::uint32_t, std::uint32_t, std::uint32_t);
using ContStartFn = std::uint32_t(KX_CALL*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, CallbackFn);
using ContEndFn = std::uint32_t(KX_CALL*)(std::uint32_t, std::uint32_t*);
using VendorReadFn = std::uint32_t(KX_CALL*)(std::uint32_t, std::uint8_t, std::uint16_t, std::uint16_t, std::uint32_t*,
                                             void*);
using VendorWriteFn = std::uint32_t(KX_CALL*)(std::uint32_t, std::uint8_t, std::uint16_t, std::uint16_t, std::uint32_t,
                                              const void*);
using BulkAcquireFn = std::uint32_t(KX_CALL*)(std::uint32_t, std::uint32_t, void*);
using BulkPollFn = std::uint32_t(KX_CALL*)(std::uint32_t, std::uint32_t*);

// A 16-channel device whose channel 0 counts its conversions, as fast as they are read.
inline constexpr const char* kBench =
    R"({"devices": [{"pid": "0x8040", "driver": "winusb", "analog_in": {"0": {"sequence": true}, "instant": true}}]})";

// The entry `name` of the loaded library; a missing one fails the test (not fatally: the
// caller checks HasFailure before calling any).
template <typename Fn>
Fn Entry(void* lib, const char* name) {
  auto fn = reinterpret_cast<Fn>(FindSymbol(lib, name));
  EXPECT_NE(reinterpret_cast<void*>(fn), nullptr) << name;
  return fn;
}

}  // namespace kavrix::test
