// The VB forwarders of the export table: separate entries that pass every argument
// through unchanged. The underscore names are not code: the linker gives them the very
// address of their plain function (see cmake/ExportTable.cmake).
#include "core/ExportGuard.h"

#define KX_VB(Name, Ret, Params, Args) \
  KAVRIX_EXPORT Ret KAVRIX_CALL VB##Name Params { return Name Args; }
#define KX_FULL(Name, Ret, Params, Args) KX_VB(Name, Ret, Params, Args)
#define KX_PLAIN(Name, Ret, Params, Args)
#define KX_NOVB(Name, Ret, Params, Args)
#define KX_RENAMED(Name, UName, Ret, Params, Args) KX_VB(Name, Ret, Params, Args)
// A second plain name forwards to the entry it names, so that objects linked without
// the alias table (the internal tests) resolve it too.
#define KX_TWIN(Name, Of, Ret, Params, Args) \
  KAVRIX_EXPORT Ret KAVRIX_CALL VB##Name Params { return Of Args; }
#include "kavrix/exports/all.inc"
