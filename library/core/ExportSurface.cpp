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
// A second plain name is the very entry of its target: its forwarder calls the target,
// so the objects link without the alias symbols too (the internal tests link them bare).
#define KX_TWIN(Name, Of, Ret, Params, Args) \
  KAVRIX_EXPORT Ret KAVRIX_CALL VB##Name Params { return Of Args; }
#include "kavrix/exports/all.inc"
