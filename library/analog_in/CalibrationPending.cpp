// Until the calibration tables are loaded by the library, every device answers as one
// without tables.
#include "core/ExportGuard.h"

KAVRIX_EXPORT std::uint32_t KAVRIX_CALL ADC_SetCal(std::uint32_t, const char*) { return ERROR_NOT_SUPPORTED; }
