// The PELMOR entry points of the Windows programs: PELMOR.dll is loaded by name
// on first use (the real driver's DLL on a machine with cards, or the stand-in)
// and each call goes to the DLL's entry of the same name. Without the DLL, or
// without an entry, the call fails as the driver would without its kernel
// part: no cards, InPortB answers 0xAA55, everything else 0 with last error
// ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND.
#include <windows.h>

#include "PELMOR.h"

namespace {

HMODULE Library() {
    static const HMODULE library = LoadLibraryA("PELMOR.dll");
    return library;
}

template <class F> F* Entry(const char* name) {
    const HMODULE library = Library();
    return library ? reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(library, name))) : nullptr;
}

void MissingEntry() { SetLastError(Library() ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND); }

}  // namespace

#define PELMOR_FORWARD(Result, Name, Failure, Params, Args)                 \
    extern "C" Result PELMOR_CALL Name Params {                              \
        typedef Result PELMOR_CALL Function Params;                          \
        static Function* const entry = Entry<Function>(#Name);               \
        if (!entry) {                                                        \
            MissingEntry();                                                  \
            return Failure;                                                  \
        }                                                                    \
        return entry Args;                                                   \
    }

PELMOR_FORWARD(uint32_t, GetNumCards, 0, (void), ())
PELMOR_FORWARD(uint32_t, QueryCardInfo, 0,
               (int32_t CardNum, uint32_t* DeviceID, uint32_t* Base, uint32_t* NameSize, char* Name),
               (CardNum, DeviceID, Base, NameSize, Name))
PELMOR_FORWARD(uint32_t, QueryBARBase, 0, (int32_t CardNum, int32_t BARIndex, uint32_t* BARBase),
               (CardNum, BARIndex, BARBase))
PELMOR_FORWARD(uint32_t, WaitForIRQ, 0, (int32_t CardNum), (CardNum))
PELMOR_FORWARD(uint32_t, COSWaitForIRQ, 0, (int32_t CardNum, int32_t Groups, void* Data), (CardNum, Groups, Data))
PELMOR_FORWARD(uint32_t, AbortRequest, 0, (int32_t CardNum), (CardNum))
PELMOR_FORWARD(uint32_t, WDGInit, 0, (int32_t CardNum), (CardNum))
PELMOR_FORWARD(uint32_t, WDGHandleIRQ, 0, (int32_t CardNum, uint32_t Action), (CardNum, Action))
PELMOR_FORWARD(double, WDGSetTimeout, 0.0, (int32_t CardNum, double Milliseconds, double MHzClock),
               (CardNum, Milliseconds, MHzClock))
PELMOR_FORWARD(double, WDGSetResetDuration, 0.0, (int32_t CardNum, double Milliseconds, double MHzClock),
               (CardNum, Milliseconds, MHzClock))
PELMOR_FORWARD(uint32_t, WDGStart, 0, (int32_t CardNum), (CardNum))
PELMOR_FORWARD(uint32_t, WDGStop, 0, (int32_t CardNum), (CardNum))
PELMOR_FORWARD(uint32_t, WDGPet, 0, (int32_t CardNum), (CardNum))
PELMOR_FORWARD(double, WDGReadTemp, 0.0, (int32_t CardNum), (CardNum))
PELMOR_FORWARD(uint32_t, WDGReadStatus, 0, (int32_t CardNum), (CardNum))
PELMOR_FORWARD(uint32_t, EmergencyReboot, 0, (void), ())
PELMOR_FORWARD(uint16_t, InPortB, 0xAA55, (uint32_t Port), (Port))
PELMOR_FORWARD(uint16_t, RelInPortB, 0, (int32_t CardNum, uint32_t Register), (CardNum, Register))
PELMOR_FORWARD(uint16_t, RelInPort, 0, (int32_t CardNum, uint32_t Register), (CardNum, Register))
PELMOR_FORWARD(uint32_t, RelInPortL, 0, (int32_t CardNum, uint32_t Register), (CardNum, Register))
PELMOR_FORWARD(uint32_t, RelOutPortB, 0, (int32_t CardNum, uint32_t Register, uint32_t Value),
               (CardNum, Register, Value))
PELMOR_FORWARD(uint32_t, RelOutPort, 0, (int32_t CardNum, uint32_t Register, uint32_t Value),
               (CardNum, Register, Value))
PELMOR_FORWARD(uint32_t, RelOutPortL, 0, (int32_t CardNum, uint32_t Register, uint32_t Value),
               (CardNum, Register, Value))
