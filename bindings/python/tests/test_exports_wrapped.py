"""Every function of the export tables is wrapped by the package, with the table's
parameter types, or listed here as deliberately left out with the reason: a function
added to the library without a wrapper, or a signature changed under one, fails here."""
import ctypes
import re
from pathlib import Path

import pytest

from kavrix import _api

ROOT = Path(__file__).resolve().parents[3]
EXPORTS = ROOT / "include" / "kavrix" / "exports"
PACKAGE = ROOT / "bindings" / "python" / "kavrix"

_ROW = re.compile(r"^KX_(FULL|PLAIN|NOVB|RENAMED|TWIN)\((\w+),\s*(?:(\w+),\s*)??(\w+),\s*\(([^)]*)\)", re.M)

# The same entry under another name: the package calls the first name.
SECOND_NAMES = {"TWIN"}

NOT_WRAPPED = {
    # Kept for old applications: they answer ERROR_NOT_SUPPORTED and do nothing.
    "ADC_Start": "always ERROR_NOT_SUPPORTED",
    "ADC_Stop": "always ERROR_NOT_SUPPORTED",
    "ADC_BulkMode": "always ERROR_NOT_SUPPORTED",
    "DACOutputStatus": "always ERROR_NOT_SUPPORTED",
    "DACOutputAbort": "always ERROR_NOT_SUPPORTED",
    "KAVRIX_OfflineWrite1": "always ERROR_NOT_SUPPORTED",
    "KAVRIX_OfflineRead1": "always ERROR_NOT_SUPPORTED",
    "DIO_Automap_SetTickDivisor": "always ERROR_NOT_SUPPORTED",
    "KAVRIX_UploadFirmware": "always ERROR_NOT_SUPPORTED (kavrix.upload_firmware loads firmware)",
    "SelectDeviceViaUI": "always ERROR_NOT_SUPPORTED: there is no selection window",
    "DEB_SetInterface": "always ERROR_NOT_SUPPORTED",
    "DEB_BulkIn": "always ERROR_NOT_SUPPORTED",
    # Covered by a wrapped function that does the same and more.
    "DEB_BulkOut": "ZUM_GenericBulkOut without the byte count: Device.bulk_out",
    "ADC_SetCal": "ADC_SetCalAndSave without a save file: Device.adc_calibrate",
    "ADC_Initialize": "ADC_SetConfig and ADC_SetCal in one call: Device.adc_set_config, Device.adc_calibrate",
    "ADC_BulkContinuousRingStart": "ADC_FullStartRing starts the same ring with its configuration: Device.adc_ring",
    # Cannot be made safe from Python: it reads one code per A/D channel, a count the
    # package cannot learn, and writes them over the whole configuration block.
    "ADC_RangeAll": "one gain code per A/D channel over the block: Device.adc_range sets each group",
    # Means nothing to a Python caller.
    "GetDeviceHandle": "the library's own handle for the calling thread, which it keeps and closes",
}

# The ctypes type of each C parameter or result type in the tables.
_C_TYPES = {
    "uint32_t": ctypes.c_uint32, "uint16_t": ctypes.c_uint16, "uint8_t": ctypes.c_uint8,
    "int32_t": ctypes.c_int32, "uint64_t": ctypes.c_uint64, "double": ctypes.c_double,
    "void*": ctypes.c_void_p, "char*": ctypes.c_char_p, "const char*": ctypes.c_char_p,
    "uint32_t*": ctypes.POINTER(ctypes.c_uint32), "uint16_t*": ctypes.POINTER(ctypes.c_uint16),
    "uint8_t*": ctypes.POINTER(ctypes.c_uint8), "uint64_t*": ctypes.POINTER(ctypes.c_uint64),
    "double*": ctypes.POINTER(ctypes.c_double), "PContCallback": _api.PContCallback,
}


def _rows():
    rows = []
    for inc in sorted(EXPORTS.glob("*.inc")):
        for kind, name, _second, result, params in _ROW.findall(inc.read_text()):
            # "uint16_t* pFrameData" -> "uint16_t*", "const char* CalFileName" -> "const char*"
            types = [] if params.strip() == "void" else \
                [re.sub(r"\s*\*", "*", re.sub(r"\w+$", "", p.strip()).strip()) for p in params.split(",")]
            rows.append((kind, name, result, types))
    return rows


ROWS = _rows()
WRAPPED = [(name, result, types) for kind, name, result, types in ROWS
           if kind not in SECOND_NAMES and name not in NOT_WRAPPED]


def test_the_tables_were_read():
    assert len(ROWS) > 140
    assert ("FULL", "DIO_StreamFrame", "uint32_t", ["uint32_t", "uint32_t", "uint16_t*", "uint32_t*"]) in ROWS


def test_every_export_is_wrapped_or_left_out_on_purpose():
    missing = [name for name, _, _ in WRAPPED if name not in _api._SIGNATURES]
    assert missing == [], "exports without a wrapper (wrap them, or list them in NOT_WRAPPED with the reason)"


def test_the_list_of_exceptions_names_real_exports_that_are_not_wrapped():
    exported = {name for _, name, _, _ in ROWS}
    assert sorted(set(NOT_WRAPPED) - exported) == []
    assert sorted(set(NOT_WRAPPED) & set(_api._SIGNATURES)) == []


@pytest.mark.parametrize("name, result, types", WRAPPED, ids=[name for name, _, _ in WRAPPED])
def test_each_wrapper_has_the_exports_types(name, result, types):
    restype, argtypes = _api._SIGNATURES[name]
    assert restype is _C_TYPES[result]
    assert argtypes == [_C_TYPES[t] for t in types]


def test_every_declared_function_is_called_by_the_package():
    source = "\n".join(p.read_text() for p in PACKAGE.glob("*.py") if p.name != "_api.py")
    unused = [name for name in _api._SIGNATURES if not re.search(rf'"{name}"|\.{name}\b', source)]
    assert unused == []
