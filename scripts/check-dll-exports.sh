#!/usr/bin/env bash
# Checks a built KAVRIX.dll against the export table the build generated:
#
#   scripts/check-dll-exports.sh KAVRIX.dll export_names.txt [objdump]
#
# export_names.txt has one line per name the DLL must export, "<kind> <name> <target>",
# kind being plain (the function's own entry), alias (a second name of the target's very
# entry: underscore names and second plain names), vb (a forwarder of its own) or sim (a
# function of the simulator's C API, an entry of its own). The DLL
# must export exactly those names, each alias at its target's RVA and each VB forwarder
# at an RVA of its own; its export directory must name it KAVRIX.dll, and it may import
# from KERNEL32, msvcrt and SetupAPI only. Every mismatch is listed; the exit code is 1
# when there is any, 2 when the inputs cannot be read. Plain shell and awk, so that it
# runs on a machine with nothing but the build tools.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 KAVRIX.dll export_names.txt [objdump]" >&2
  exit 2
fi
dll=$1
names=$2
objdump=${3:-x86_64-w64-mingw32-objdump}

for f in "$dll" "$names"; do
  if [ ! -r "$f" ]; then
    echo "check-dll-exports: cannot read $f" >&2
    exit 2
  fi
done
if ! report=$("$objdump" -p "$dll" 2>&1); then
  echo "check-dll-exports: $objdump -p $dll failed:" >&2
  echo "$report" >&2
  exit 2
fi

# awk reads the expected names first, then objdump's report of the DLL.
echo "$report" | awk -v dll="$dll" -v namesFile="$names" '
function problem(text) { problems[++nproblems] = text }
function rva(hex) { sub(/^0+/, "", hex); return tolower(hex) }

FILENAME == namesFile {
  if (NF == 0) next
  if (NF != 3 || ($1 != "plain" && $1 != "alias" && $1 != "vb" && $1 != "sim")) {
    unreadable = unreadable "\n  line " FNR ": " $0
    next
  }
  if ($2 in kind) unreadable = unreadable "\n  line " FNR ": " $2 " listed twice"
  kind[$2] = $1
  target[$2] = $3
  order[++nexpected] = $2
  next
}

# Each part of the report starts with a line "The ...".
/^The / { inExports = ($0 ~ /^The Export Tables/); inNames = 0; next }
/^[ \t]*DLL Name:/ { imports[++nimports] = $3; next }
!inExports { next }
/^Name[ \t]/ { dirName = $3; next }
/^\[Ordinal\/Name Pointer\] Table/ { inNames = 1; next }
{
  line = $0
  gsub(/[][]/, " ", line)
  n = split(line, f, " ")
}
# "[   0] +base[   1] 27d0 Export RVA": an entry of the export address table.
!inNames && n == 6 && f[2] == "+base" && f[6] == "RVA" {
  address[f[1]] = rva(f[4])
  if (f[5] == "Forwarder") forwarder[f[1]] = 1
  next
}
# "[   0] ClearDevices": a name and its index into the export address table.
inNames && n == 2 && f[1] ~ /^[0-9]+$/ { nameIndex[f[2]] = f[1]; exportOrder[++nexports] = f[2]; next }

END {
  if (unreadable != "") {
    print "check-dll-exports: cannot read " namesFile ":" unreadable > "/dev/stderr"
    exit 2
  }
  if (nexpected == 0) {
    print "check-dll-exports: " namesFile " lists no exports" > "/dev/stderr"
    exit 2
  }
  for (i = 1; i <= nexports; ++i) {
    name = exportOrder[i]
    idx = nameIndex[name]
    if (!(idx in address)) problem(name ": no entry in the export address table")
    else if (idx in forwarder) problem(name ": exported as a forwarder to another DLL")
    else at[name] = address[idx]
  }
  if (dirName != "KAVRIX.dll") problem("the export directory names the DLL \"" dirName "\", not \"KAVRIX.dll\"")
  for (i = 1; i <= nexpected; ++i)
    if (!(order[i] in nameIndex)) problem("missing export: " order[i] " (" kind[order[i]] ")")
  for (i = 1; i <= nexports; ++i)
    if (!(exportOrder[i] in kind)) problem("unexpected export: " exportOrder[i])
  # The entries of the functions themselves, by RVA.
  for (i = 1; i <= nexpected; ++i) {
    name = order[i]
    if (kind[name] == "plain" && (name in at) && !(at[name] in entryOf)) entryOf[at[name]] = name
  }
  for (i = 1; i <= nexpected; ++i) {
    name = order[i]
    if (!(name in at) || kind[name] == "plain" || kind[name] == "sim") continue
    t = target[name]
    if (!(t in at)) { problem(name ": its target " t " is not exported"); continue }
    if (kind[name] == "alias" && at[name] != at[t])
      problem(name ": at RVA 0x" at[name] ", not at the RVA 0x" at[t] " of " t)
    if (kind[name] == "vb") {
      if (at[name] in entryOf)
        problem(name ": at the RVA 0x" at[name] " of " entryOf[at[name]] "; a forwarder needs its own entry")
      else if (at[name] in forwarderAt)
        problem(name ": at the same RVA 0x" at[name] " as " forwarderAt[at[name]])
      else
        forwarderAt[at[name]] = name
    }
  }
  importList = ""
  for (i = 1; i <= nimports; ++i) {
    d = tolower(imports[i])
    if (d != "kernel32.dll" && d != "msvcrt.dll" && d != "setupapi.dll")
      problem("imports from " imports[i] "; only KERNEL32, msvcrt and SetupAPI are allowed")
    importList = importList (i > 1 ? ", " : "") imports[i]
  }
  if (nproblems > 0) {
    print "check-dll-exports: " dll " does not match " namesFile ":" > "/dev/stderr"
    for (i = 1; i <= nproblems; ++i) print "  " problems[i] > "/dev/stderr"
    exit 1
  }
  for (i = 1; i <= nexpected; ++i) count[kind[order[i]]]++
  printf "check-dll-exports: %d names as expected (%d plain, %d second names, %d VB, %d simulator); imports %s\n",
    nexports, count["plain"], count["alias"], count["vb"], count["sim"], importList
}
' "$names" -
