"""The C functions the package calls, with their argument and result types.

Typed once here so that a wrong Python value fails in ctypes instead of reaching the
library as garbage.
"""
import ctypes
import sys
from ctypes import POINTER, c_char_p, c_double, c_int, c_int32, c_size_t, c_uint8, c_uint16, c_uint32, c_uint64, c_void_p

from . import _loader

u32, u16, u8 = c_uint32, c_uint16, c_uint8
pu32, pu16, pu8, pdbl = POINTER(c_uint32), POINTER(c_uint16), POINTER(c_uint8), POINTER(c_double)

_factory = ctypes.WINFUNCTYPE if sys.platform == "win32" else ctypes.CFUNCTYPE
# void callback(uint16_t* pBuf, uint32_t BufSize, uint32_t Flags, uint32_t Context)
PContCallback = _factory(None, pu16, u32, u32, u32)

_SIGNATURES = {
    # core and identity
    "GetDevices": (u32, []),
    "QueryDeviceInfo": (u32, [u32, pu32, pu32, c_char_p, pu32, pu32]),
    "ClearDevices": (u32, []),
    "KAVRIX_ReloadDeviceLinks": (u32, []),
    "KAVRIX_CloseDevice": (u32, [u32]),
    "ResolveDeviceIndex": (u32, [u32]),
    "GetDeviceSerialNumber": (u32, [u32, POINTER(c_uint64)]),
    "GetDeviceBySerialNumber": (u32, [c_uint64]),
    "GetLastError": (u32, []),
    "GenericVendorRead": (u32, [u32, u8, u16, u16, pu32, c_void_p]),
    "GenericVendorWrite": (u32, [u32, u8, u16, u16, u32, c_void_p]),
    "ZUM_GenericBulkIn": (u32, [u32, u32, c_void_p, u32, pu32]),
    "ZUM_GenericBulkOut": (u32, [u32, u32, c_void_p, u32, pu32]),
    "GetPipes": (u32, [u32, pu32, pu32]),
    "GetDeviceUniqueStr": (u32, [u32, pu32, c_void_p]),
    "GetDeviceByEEPROMByte": (u32, [u8]),
    "GetDeviceByEEPROMData": (u32, [u32, u32, c_void_p]),
    "KAVRIX_QuerySimplePNPData": (u32, [u32, c_void_p, pu32]),
    "KAVRIX_SaveStateAsDefaults": (u32, [u32]),
    "KAVRIX_RestoreFactoryDefaults": (u32, [u32]),
    "KAVRIX_SetDefaultsTable": (u32, [u32, c_void_p, pu32]),
    "KAVRIX_GetDefaultsTable": (u32, [u32, c_void_p, pu32]),
    "KAVRIX_SetGlobalTickRate": (u32, [u32, pdbl]),
    "KAVRIX_ResetChip": (u32, [u32]),
    "kavrix_usb_status": (c_char_p, []),
    "CustomEEPROMRead": (u32, [u32, u32, pu32, c_void_p]),
    "CustomEEPROMWrite": (u32, [u32, u32, u32, c_void_p]),
    "KAVRIX_FlashRead": (u32, [u32, u32, pu32, c_void_p]),
    "KAVRIX_FlashWrite": (u32, [u32, u32, u32, c_void_p]),
    "KAVRIX_FlashEraseSector": (u32, [u32, c_int32]),
    "KAVRIX_UploadD15LoFirmwaresByPID": (u32, [c_char_p]),
    # digital I/O
    "DIO_Configure": (u32, [u32, u8, c_void_p, c_void_p]),
    "DIO_ConfigurationQuery": (u32, [u32, c_void_p, c_void_p]),
    "DIO_Write1": (u32, [u32, u32, u8]),
    "DIO_Write8": (u32, [u32, u32, u8]),
    "DIO_WriteAll": (u32, [u32, c_void_p]),
    "DIO_Read1": (u32, [u32, u32, pu8]),
    "DIO_Read8": (u32, [u32, u32, pu8]),
    "DIO_ReadAll": (u32, [u32, c_void_p]),
    "DIO_ConfigureEx": (u32, [u32, c_void_p, c_void_p, c_void_p]),
    "DIO_ConfigureMasked": (u32, [u32, c_void_p, c_void_p, c_void_p, c_void_p, c_void_p, c_void_p]),
    "DACDIO_WriteAll": (u32, [u32, pu16, c_void_p]),
    # digital streaming and the FIFO
    "DIO_StreamOpen": (u32, [u32, u32]),
    "DIO_StreamSetClocks": (u32, [u32, pdbl, pdbl]),
    "DIO_StreamFrame": (u32, [u32, u32, pu16, pu32]),
    "DIO_StreamClose": (u32, [u32]),
    "KAVRIX_ClearFIFO": (u32, [u32, u32]),
    "KAVRIX_GetStreamStatus": (u32, [u32, pu32]),
    "KAVRIX_SetStreamingBlockSize": (u32, [u32, u32]),
    # SPI and the conditioned digital features
    "DIO_SPI_Write": (u32, [u32, u8, u8, u8]),
    "DIO_SPI_Read": (u32, [u32, u8, u8, pu8]),
    "DIO_QOR_DoSync": (u32, [u32, pdbl, pdbl, pdbl, pdbl]),
    "DIO_QOR_DebounceSet": (u32, [u32, u32]),
    "DIO_QOR_DebounceReadAll": (u32, [u32, c_void_p]),
    "DIO_QOR_ReadAllString": (u32, [u32, c_void_p, pu32]),
    "DAC_QOR_SetRangeLimits": (u32, [u32, c_void_p]),
    "DAC_QOR_ClearRangeLimits": (u32, [u32]),
    "DIO_Deb_SetConfig": (u32, [u32, c_void_p, pu32]),
    "DIO_Deb_ReadAll": (u32, [u32, c_void_p]),
    "DIO_Latch_SetDivisor": (u32, [u32, pu8]),
    "DIO_Latch_Reset": (u32, [u32]),
    "DIO_Latch_Read": (u32, [u32, c_void_p, c_void_p, c_void_p, pu32]),
    "DIO_Automap_ClearTable": (u32, [u32]),
    "DIO_Automap_SetTable": (u32, [u32, c_void_p, pu32]),
    "DIO_Automap_AddEntry": (u32, [u32, c_void_p]),
    "DIO_PWM_Start": (u32, [u32, c_void_p, pu32]),
    # watchdog
    "WDG_SetConfig": (u32, [u32, pdbl, c_void_p, pu32]),
    "WDG_GetStatus": (u32, [u32, c_void_p, pu32]),
    "WDG_Pet": (u32, [u32, u32]),
    # counters
    "CTR_8254Mode": (u32, [u32, u32, u32, u32]),
    "CTR_8254Load": (u32, [u32, u32, u32, u16]),
    "CTR_8254ModeLoad": (u32, [u32, u32, u32, u32, u16]),
    "CTR_8254Read": (u32, [u32, u32, u32, pu16]),
    "CTR_StartOutputFreq": (u32, [u32, u32, pdbl]),
    "CTR_8254ReadModeLoad": (u32, [u32, u32, u32, u32, u16, pu16]),
    "CTR_8254ReadStatus": (u32, [u32, u32, u32, pu16, pu8]),
    "CTR_8254ReadAll": (u32, [u32, pu16]),
    "CTR_8254ReadLatched": (u32, [u32, pu8]),
    "CTR_8254SelectGate": (u32, [u32, u32]),
    # gate waiting and pulse width
    "CTR_SetWaitGates": (u32, [u32, u8, u8]),
    "CTR_EndWaitGates": (u32, [u32]),
    "CTR_WaitForGate": (u32, [u32, u8, pu16]),
    "CTR_StartMeasuringPulseWidth": (u32, [u32]),
    "CTR_StopMeasuringPulseWidth": (u32, [u32]),
    "CTR_GetPulseWidthMeasurement": (u32, [u32, u32, u32, pu16]),
    # analog input
    "ADC_GetConfig": (u32, [u32, pu8, pu32]),
    "ADC_SetConfig": (u32, [u32, pu8, pu32]),
    "ADC_Range1": (u32, [u32, u32, u8, u32]),
    "ADC_SetScanLimits": (u32, [u32, u32, u32]),
    "ADC_SetOversample": (u32, [u32, u8]),
    "ADC_ADMode": (u32, [u32, u8, u8]),
    "ADC_GetScan": (u32, [u32, pu16]),
    "ADC_GetScanV": (u32, [u32, pdbl]),
    "ADC_GetTrigScan": (u32, [u32, pu16, c_int32]),
    "ADC_GetTrigScanV": (u32, [u32, pdbl, c_int32]),
    "ADC_GetImmediate": (u32, [u32, u32, pu16]),
    "ADC_BulkContinuousDebug": (u32, [u32, pu32, pu32, pu32]),
    "ADC_GetChannelV": (u32, [u32, u32, pdbl]),
    "ADC_GetCalRefV": (u32, [u32, u32, pdbl]),
    "ADC_QueryCal": (u32, [u32]),
    "ADC_SetCalAndSave": (u32, [u32, c_char_p, c_char_p]),
    "ADC_BulkAcquire": (u32, [u32, u32, c_void_p]),
    "ADC_BulkPoll": (u32, [u32, pu32]),
    "ADC_BulkAbort": (u32, [u32]),
    "ADC_BulkContinuousCallbackStart": (u32, [u32, u32, u32, u32, PContCallback]),
    "ADC_BulkContinuousCallbackStartClocked": (u32, [u32, u32, u32, u32, PContCallback, pdbl]),
    "ADC_BulkContinuousEnd": (u32, [u32, pu32]),
    "ADC_FullStartRing": (u32, [u32, pu8, pu32, c_char_p, pdbl, u32, u32]),
    "ADC_ReadData": (u32, [u32, pu8, pu32, pdbl, c_double]),
    # fast scans
    "ADC_InitFastITScanV": (u32, [u32]),
    "ADC_SetFastITScanVChannels": (u32, [u32, u32]),
    "ADC_GetFastITScanV": (u32, [u32, pdbl]),
    "ADC_ResetFastITScanV": (u32, [u32]),
    "ADC_GetITScanV": (u32, [u32, pdbl]),
    "ADC_QOR_InitFastScanV": (u32, [u32]),
    "ADC_QOR_GetFastScanV": (u32, [u32, pdbl]),
    "ADC_QOR_ResetFastScanV": (u32, [u32]),
    # analog output
    "DACDirect": (u32, [u32, u16, u16]),
    "DACMultiDirect": (u32, [u32, pu16, u32]),
    "DACSetBoardRange": (u32, [u32, u32]),
    "DACOutputOpen": (u32, [u32, pdbl]),
    "DACOutputSetCount": (u32, [u32, u32]),
    "DACOutputFrame": (u32, [u32, u32, pu16]),
    "DACOutputStart": (u32, [u32]),
    "DACOutputClose": (u32, [u32, u32]),
    "DACOutputCloseNoEnd": (u32, [u32, u32]),
    "DACOutputFrameRaw": (u32, [u32, u32, pu16]),
    "DACSetChannelCal": (u32, [u32, u32, c_char_p]),
    "DACOutputSetInterlock": (u32, [u32, u32]),
    "DACOutputSetClock": (u32, [u32, pdbl]),
    "DACOutputProcess": (u32, [u32, pdbl, u32, pu16]),
    # simulator
    "kavrix_sim_load_bench": (c_int, [c_char_p]),
    "kavrix_sim_plug": (c_int, [c_char_p]),
    "kavrix_sim_unplug": (c_int, [c_int]),
    "kavrix_sim_fail": (c_int, [c_int, c_char_p]),
    "kavrix_sim_trigger": (c_int, [c_int, ctypes.c_uint]),
    "kavrix_sim_log": (c_size_t, [c_char_p, c_size_t]),
    "kavrix_sim_log_clear": (None, []),
    "kavrix_sim_log_enable": (None, [c_int]),
    "kavrix_sim_state": (c_size_t, [c_int, c_char_p, c_size_t]),
    "kavrix_sim_last_error": (c_char_p, []),
    "kavrix_sim_default_bench": (c_char_p, []),
}


class _Api:
    """The library's functions as attributes, typed on first use."""

    def __init__(self):
        self._lib = None

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        if self._lib is None:
            self._lib = _loader.load()
        restype, argtypes = _SIGNATURES[name]
        if name == "GetLastError" and sys.platform == "win32":
            fn = ctypes.windll.kernel32.GetLastError  # the system's own there
        else:
            fn = getattr(self._lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
        setattr(self, name, fn)
        return fn


lib = _Api()
