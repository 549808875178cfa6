#!/usr/bin/env bash
# Checks a Windows build of Quorvex.dll: exactly the 28 exports with their
# ordinals, imports from KERNEL32.dll and msvcrt.dll only, and (i686) a _Find
# that leaves the hidden result pointer to the caller (plain "ret").
# usage: check-dll-exports.sh OBJDUMP DLL
set -euo pipefail
objdump=$1
dll=$2
expected="1 _energy
2 _entropy_Zhao_PhC
3 _SurEv
4 _SAW_slit
5 _MoveP
6 _Move
7 _Find
8 _ToCenter
9 _Pivot
10 _CutAndPaste
11 _InverseTowards0
12 _Inverse
13 _RotateTowards0
14 _Rotate
15 _Shift
16 _Continue
17 _Dump
18 _Radial
19 _Free
20 _Kink_jump
21 _Crankshaft
22 _Reptation
23 _End_move
24 _SAW
25 _RL
26 _WL
27 _Help
28 _Test"
dump=$("$objdump" -p "$dll")
base=$(printf '%s\n' "$dump" | awk '/^Ordinal Base/ {print $3}')
# Rows "[ index] name" of the name table; the ordinal is index + base.
actual=$(printf '%s\n' "$dump" | awk -v base="$base" '
  /\[Ordinal\/Name Pointer\] Table/ {on=1; next}
  on && /^[[:space:]]*\[/ {gsub(/[\[\]]/, " "); print $1 + base, $2; next}
  on && NF == 0 {on=0}' | sort -n)
if [ "$actual" != "$expected" ]; then
  echo "export table of $dll differs:"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  exit 1
fi
imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print $3}' | sort | tr '\n' ' ')
if [ "$imports" != "KERNEL32.dll msvcrt.dll " ]; then
  echo "$dll imports: $imports (expected KERNEL32.dll msvcrt.dll only)"
  exit 1
fi
if printf '%s\n' "$dump" | grep -q 'file format pei-i386'; then
  epilogue=$("$objdump" -d "$dll" | awk '/<__Find>:/ {on=1} on && /\tret/ {print; exit}')
  case "$epilogue" in
    *'ret    $0x4'*|'') echo "_Find of $dll does not end in a plain ret: $epilogue"; exit 1 ;;
  esac
fi
echo "$dll: 28 exports with their ordinals, imports KERNEL32.dll and msvcrt.dll only"
