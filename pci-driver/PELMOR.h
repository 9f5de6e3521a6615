// The PCI driver interface shared by Drelling and PELMORFind.
//
// On Windows the programs load PELMOR.dll by name when they start and call its
// entries through PELMORLoader.cpp (PELMOR.def lists them, for an import
// library where one is wanted). Elsewhere they come from the stand-in library
// built in this folder, which answers from simulated cards (see PELMORSim.h);
// the same stand-in sources make a 32-bit PELMOR.dll for Windows.
//
// Every function uses the C calling convention, so the caller removes the
// arguments. Cards are numbered 0 to GetNumCards() - 1. A 32-bit result of 0
// means failure; the thread's last error then holds the reason.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#  define PELMOR_CALL __cdecl
#  if defined(PELMOR_BUILDING)
#    define PELMOR_API __declspec(dllexport)
#  else
#    define PELMOR_API
#  endif
#  include <windows.h>
#else
#  define PELMOR_CALL
#  define PELMOR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

PELMOR_API uint32_t PELMOR_CALL GetNumCards(void);
// NameSize: buffer size in, name length including its terminating zero out.
// NameSize and Name may both be null when the name is not wanted.
PELMOR_API uint32_t PELMOR_CALL QueryCardInfo(int32_t CardNum, uint32_t* DeviceID, uint32_t* Base,
                                              uint32_t* NameSize, char* Name);
// A BAR base of 0 means the card has no such region.
PELMOR_API uint32_t PELMOR_CALL QueryBARBase(int32_t CardNum, int32_t BARIndex, uint32_t* BARBase);

// Both waits block until the card interrupts (nonzero) or the wait ends
// otherwise (0; last error 995 after AbortRequest, 1 when the card already has a
// pending request). COSWaitForIRQ fills Groups 3-byte change-of-state groups.
PELMOR_API uint32_t PELMOR_CALL WaitForIRQ(int32_t CardNum);
PELMOR_API uint32_t PELMOR_CALL COSWaitForIRQ(int32_t CardNum, int32_t Groups, void* Data);
PELMOR_API uint32_t PELMOR_CALL AbortRequest(int32_t CardNum);

PELMOR_API uint32_t PELMOR_CALL WDGInit(int32_t CardNum);
// Action: 2, 4 or 0 choose the restart kind; plus 1 disables the watchdog timer.
PELMOR_API uint32_t PELMOR_CALL WDGHandleIRQ(int32_t CardNum, uint32_t Action);
PELMOR_API double PELMOR_CALL WDGSetTimeout(int32_t CardNum, double Milliseconds, double MHzClock);
PELMOR_API double PELMOR_CALL WDGSetResetDuration(int32_t CardNum, double Milliseconds, double MHzClock);
PELMOR_API uint32_t PELMOR_CALL WDGStart(int32_t CardNum);
PELMOR_API uint32_t PELMOR_CALL WDGStop(int32_t CardNum);
PELMOR_API uint32_t PELMOR_CALL WDGPet(int32_t CardNum);
PELMOR_API double PELMOR_CALL WDGReadTemp(int32_t CardNum);
PELMOR_API uint32_t PELMOR_CALL WDGReadStatus(int32_t CardNum);
PELMOR_API uint32_t PELMOR_CALL EmergencyReboot(void);

// 0xAA55 means the kernel driver is not loaded.
PELMOR_API uint16_t PELMOR_CALL InPortB(uint32_t Port);
PELMOR_API uint16_t PELMOR_CALL RelInPortB(int32_t CardNum, uint32_t Register);
PELMOR_API uint16_t PELMOR_CALL RelInPort(int32_t CardNum, uint32_t Register);
PELMOR_API uint32_t PELMOR_CALL RelInPortL(int32_t CardNum, uint32_t Register);
PELMOR_API uint32_t PELMOR_CALL RelOutPortB(int32_t CardNum, uint32_t Register, uint32_t Value);
PELMOR_API uint32_t PELMOR_CALL RelOutPort(int32_t CardNum, uint32_t Register, uint32_t Value);
PELMOR_API uint32_t PELMOR_CALL RelOutPortL(int32_t CardNum, uint32_t Register, uint32_t Value);

#if !defined(_WIN32)
// The thread's last error, with the Windows meaning, so that code reading it
// after a failed call compiles unchanged on both systems.
PELMOR_API uint32_t GetLastError(void);
PELMOR_API void SetLastError(uint32_t Code);
#endif

#ifdef __cplusplus
}
#endif
