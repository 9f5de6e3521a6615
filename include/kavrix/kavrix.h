/* KAVRIX: host library for the family's USB data-acquisition devices.
 *
 * Every function takes a device index (0..31, or DeviceIndexFirst / DeviceIndexOnly)
 * and returns a Windows error code (0 = success) unless its description says
 * otherwise. The exported functions are listed in the tables under kavrix/exports/;
 * each is also exported as _Name (the same entry) and VBName (a forwarder) unless its
 * row says otherwise. */
#ifndef KAVRIX_H
#define KAVRIX_H

#include <stdint.h>
#include <stddef.h>

#include "kavrix_errors.h"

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

/* Special device indexes. */
#define DeviceIndexFirst 0xFFFFFFFEu /* the lowest-numbered occupied slot */
#define DeviceIndexOnly 0xFFFFFFFDu  /* the one occupied slot; ERROR_DUP_NAME when several */
#define MAX_DEVICES 32u

/* The application callback of continuous acquisition. */
typedef void(KAVRIX_CALL* PContCallback)(uint16_t* pBuf, uint32_t BufSize, uint32_t Flags, uint32_t Context);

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

/* The thread's last error: the index-returning searches report through it. On Windows it
 * is the system's own (<windows.h>); libkavrix.so exports the same two functions. */
#ifndef _WIN32
KAVRIX_API uint32_t GetLastError(void);
KAVRIX_API void SetLastError(uint32_t dwErrCode);
#endif

#ifdef __cplusplus
}
#endif

#endif
