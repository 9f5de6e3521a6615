/** @file
 * KAVRIX: host library for the family's USB data-acquisition devices.
 *
 * Every function takes a device index (0..31, or DeviceIndexFirst / DeviceIndexOnly)
 * and returns a Windows error code (0 = success) unless its description says
 * otherwise. The exported functions are listed in the tables under kavrix/exports/;
 * each is also exported as _Name (the same entry) and VBName (a forwarder) unless its
 * row says otherwise. The functions are documented with their rows, family by family
 * (see the main page). */
#ifndef KAVRIX_H
#define KAVRIX_H

#include <stdint.h>
#include <stddef.h>

#include "kavrix_errors.h"

/// @cond INTERNAL
#if defined(_WIN32) && !defined(KAVRIX_BUILDING)
#include <windows.h> /* GetLastError, SetLastError */
#endif

#ifdef _WIN32
#define KAVRIX_CALL __stdcall
#ifdef KAVRIX_BUILDING
#define KAVRIX_API
#else
#define KAVRIX_API __declspec(dllimport)
#endif
#else
#define KAVRIX_CALL
#define KAVRIX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif
/// @endcond

/* Special device indexes. */
#define DeviceIndexFirst 0xFFFFFFFEu /**< the lowest-numbered occupied slot */
#define DeviceIndexOnly 0xFFFFFFFDu  /**< the one occupied slot; ERROR_DUP_NAME when several */
#define MAX_DEVICES 32u              /**< slots in the device table: indexes 0 to 31 */

/** The application callback of continuous acquisition
 * (ADC_BulkContinuousCallbackStart()), called on the library's buffer thread once per
 * buffer, in order: pBuf the samples (16-bit words; the buffer is reused after the
 * return, so copy what you keep), BufSize the valid bytes, Flags 0 (data), 4 (data in a
 * buffer added to the pool because the application had fallen behind) or 2 (the last
 * call: pBuf null, BufSize 0), Context the value given at the start. It must not call
 * ADC_BulkContinuousEnd(). */
typedef void(KAVRIX_CALL* PContCallback)(uint16_t* pBuf, uint32_t BufSize, uint32_t Flags, uint32_t Context);

/// @cond INTERNAL
#define KX_DECLARE(Name, Ret, Params) KAVRIX_API Ret KAVRIX_CALL Name Params;
#define KX_FULL(Name, Ret, Params, Args) KX_DECLARE(Name, Ret, Params) KX_DECLARE(VB##Name, Ret, Params)
#define KX_PLAIN(Name, Ret, Params, Args) KX_DECLARE(Name, Ret, Params)
#define KX_NOVB(Name, Ret, Params, Args) KX_DECLARE(Name, Ret, Params)
#define KX_RENAMED(Name, UName, Ret, Params, Args) KX_DECLARE(Name, Ret, Params) KX_DECLARE(VB##Name, Ret, Params)
#define KX_TWIN(Name, Of, Ret, Params, Args) KX_DECLARE(Name, Ret, Params) KX_DECLARE(VB##Name, Ret, Params)
#include "kavrix/exports/all.inc"
#undef KX_FULL
#undef KX_PLAIN
#undef KX_NOVB
#undef KX_RENAMED
#undef KX_TWIN
#undef KX_DECLARE
/// @endcond

/* The thread's last error: the index-returning searches report through it. On Windows it
 * is the system's own (<windows.h>); libkavrix.so exports the same two functions. */
#ifndef _WIN32
/** The calling thread's last error, set by the searches that answer a device index.
 * @return the code */
KAVRIX_API uint32_t GetLastError(void);
/** Sets the calling thread's last error.
 * @param dwErrCode the code */
KAVRIX_API void SetLastError(uint32_t dwErrCode);
#endif

#ifdef __cplusplus
}
#endif

#endif
