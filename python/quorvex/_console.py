"""Capture of the library's console output at the file-descriptor level.

The library writes its lines with C stdio on the process's standard output
and, in one place, reads a line from standard input.  Python cannot see
either through ``sys.stdout``/``sys.stdin``, so calls that print run with
descriptor 1 pointed at a temporary file (and, when asked, descriptor 0 at
/dev/null); the text is handed back to the caller.
"""
from __future__ import annotations

import contextlib
import ctypes
import os
import sys
import tempfile
from typing import Iterator, List


def _load_libc() -> ctypes.CDLL:
    libc = ctypes.CDLL(None)
    libc.fflush.argtypes = [ctypes.c_void_p]
    libc.fflush.restype = ctypes.c_int
    libc.clearerr.argtypes = [ctypes.c_void_p]
    libc.clearerr.restype = None
    return libc


_LIBC = _load_libc()


def _c_stdin() -> ctypes.c_void_p:
    return ctypes.c_void_p.in_dll(_LIBC, "stdin")


def _flush_all() -> None:
    for stream in (sys.stdout, sys.stderr):
        with contextlib.suppress(Exception):
            stream.flush()
    _LIBC.fflush(None)


@contextlib.contextmanager
def _redirect(fd: int, target: int) -> Iterator[None]:
    saved = os.dup(fd)
    try:
        os.dup2(target, fd)
        yield
    finally:
        os.dup2(saved, fd)
        os.close(saved)


@contextlib.contextmanager
def captured(text: List[str], no_input: bool = False) -> Iterator[None]:
    """Runs the body with standard output going to a temporary file.

    On exit the file's contents are appended to ``text``.  With ``no_input``
    standard input reads end of file at once (a call that waits for a line
    returns immediately); C stdin's end-of-file flag is cleared afterwards so
    that an interactive interpreter keeps reading its terminal.
    """
    _flush_all()
    with tempfile.TemporaryFile() as out, contextlib.ExitStack() as stack:
        stack.enter_context(_redirect(1, out.fileno()))
        if no_input:
            null = os.open(os.devnull, os.O_RDONLY)
            stack.callback(os.close, null)
            stack.callback(_LIBC.clearerr, _c_stdin())
            stack.enter_context(_redirect(0, null))
        try:
            yield
        finally:
            _LIBC.fflush(None)
            stack.close()
            out.seek(0)
            text.append(out.read().decode("utf-8", errors="replace"))
