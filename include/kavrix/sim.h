/** @file
 * The KAVRIX device simulator: simulated devices behind the same seam as real hardware.
 *
 * A bench is described in JSON (comments allowed):
 *   { "winusb": true,
 *     "devices": [ { "id": "dio0", "pid": "0x8001", "driver": "winusb",
 *                    "serial": "0x00000000DEADBEEF", "name": "DIO-32 simulated",
 *                    "speed": "high", "firmware20": true, "pnp": "0F01...",
 *                    "eeprom": { "0x1E00": "0102A0FF" } } ] }
 * "driver" is winusb, legacy, legacy3 (the newer legacy-driver version) or firmware
 * (waiting for firmware). Unknown keys are refused with a message naming them.
 *
 * The library uses the simulator when KAVRIX_SIM_BENCH names a bench file or
 * KAVRIX_BACKEND=sim (default bench) is set when it loads; calling any function below
 * also switches the library to the simulator, except with KAVRIX_BACKEND=native, where
 * the simulator runs its benches but the library keeps its native backend.
 * KAVRIX_SIM_LOG=0 starts with the transfer log off. The README's bench table lists every
 * key the device models read and what their state shows. */
#ifndef KAVRIX_SIM_H
#define KAVRIX_SIM_H

#include <stddef.h>

#include "kavrix/kavrix.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Replaces the bench: every device is unplugged, then the bench's devices are plugged
 * with sim ids 0, 1, 2... in file order. Call KAVRIX_ReloadDeviceLinks() (or
 * GetDevices()) afterwards so that the device table holds the new devices.
 * @param json the bench (JSON text, comments allowed)
 * @return 0, or -1 (see kavrix_sim_last_error()) */
KAVRIX_API int kavrix_sim_load_bench(const char* json);
/** Plugs one device.
 * @param device_json a device object of a bench
 * @return its sim id, or -1 */
KAVRIX_API int kavrix_sim_plug(const char* device_json);
/** Unplugs a device: opens of its path fail with ERROR_FILE_NOT_FOUND and transfers on
 * its handles with ERROR_DEVICE_NOT_CONNECTED.
 * @param id the sim id
 * @return 0 or -1 */
KAVRIX_API int kavrix_sim_unplug(int id);
/** Whether WinUSB.dll "exists" for the next WinUSB binding.
 * @param available nonzero: it exists
 * @return 0 */
KAVRIX_API int kavrix_sim_set_winusb(int available);
/** Arms a fault on a device. Keys: "transfers": N with "error": E (fail the next N
 * transfers with last error E, default 1 and ERROR_GEN_FAILURE; with "after": A, the
 * A transfers before them still succeed, for a failure in the middle of a stream); "short": N with
 * optional "count": C (the next C control-in replies carry at most N bytes);
 * "unplug_after": N (N more transfers succeed, then the device is unplugged while the
 * next one runs). Hostile replies: "garbage": N (the next N control-in replies are
 * nonsense bytes filling the whole data stage); "long": B with optional "count": C (the
 * next C control-in replies run B bytes past what was asked, which the host cuts off;
 * bulk-in transfers overflow their buffer and fail with ERROR_GEN_FAILURE);
 * "delay_ms": D with optional "count": C (the next C transfers answer after D ms);
 * "bulk_short": N with optional "count": C (the next C bulk-in transfers carry at most N
 * bytes; 0 gives zero-length packets); "hang": N (the next N bulk transfers never answer
 * until the device is unplugged or the host aborts them, which ends them with
 * ERROR_OPERATION_ABORTED); "hang_control": N (the same for control transfers); "reply": "HEX" (the next control-in that the device
 * answers carries exactly these bytes, cut to the length asked; with "request": R, the
 * next control-in of request code R).
 * @param id the sim id
 * @param fault_json the fault, e.g. {"transfers": 1, "error": 31}
 * @return 0 or -1 */
KAVRIX_API int kavrix_sim_fail(int id, const char* fault_json);
/** Pulses the device's external trigger input `edges` times: an acquisition armed for an
 * external start converts one start per edge; edges while nothing waits for them are
 * lost, as on the hardware.
 * @param id the sim id
 * @param edges the number of edges
 * @return 0 or -1 */
KAVRIX_API int kavrix_sim_trigger(int id, unsigned edges);
/** The transfer log, one JSON object per line, oldest first (the newest 100,000 entries):
 * control requests with their setup packet and data, bulk transfers, driver requests.
 * @param buf receives at most cap bytes, NUL-terminated when it fits (may be null with
 *        cap 0)
 * @param cap the buffer's size
 * @return the size needed, terminator included */
KAVRIX_API size_t kavrix_sim_log(char* buf, size_t cap);
/** Empties the transfer log. */
KAVRIX_API void kavrix_sim_log_clear(void);
/** Turns the transfer log on or off, for long streams.
 * @param on 1 on, 0 off */
KAVRIX_API void kavrix_sim_log_enable(int on);
/** The device's state as one JSON object (ports, counters, configuration block,
 * calibration tables, D/A outputs and streams, EEPROM, flash).
 * @param id the sim id
 * @param buf receives the text, as for kavrix_sim_log()
 * @param cap the buffer's size
 * @return the size needed; 0 when there is no such device */
KAVRIX_API size_t kavrix_sim_state(int id, char* buf, size_t cap);
/** The message of the last failed simulator call on this thread.
 * @return the message (valid until the thread's next call) */
KAVRIX_API const char* kavrix_sim_last_error(void);
/** The default bench: one device of each main kind (0x8001 digital I/O and counters,
 * 0x8140 bulk A/D, 0x4002 D/A waveform, 0x800F digital stream, 0x8070 with flash) and
 * one device waiting for its firmware (0x0040).
 * @return its JSON text */
KAVRIX_API const char* kavrix_sim_default_bench(void);

#ifdef __cplusplus
}
#endif

#endif
