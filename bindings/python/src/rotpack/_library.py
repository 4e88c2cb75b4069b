"""Finding and loading the shared library, and its one export.

The library is looked for, in this order:

1. the file named by the ``ROTPACK_LIBRARY`` environment variable (when it is
   set, nothing else is tried: the user asked for that file);
2. a copy next to this package, as a wheel bundles it;
3. the system's loader, by the library's file name (``librotpack.so.1``,
   ``rotpack.dll``).

Calling convention: the library's table operations and ``CreateInstance``
are ``__stdcall`` in a 32-bit Windows build and the platform's C convention
everywhere else. The table slots are therefore called through
``ctypes.WINFUNCTYPE`` in a 32-bit Windows process and through
``ctypes.CFUNCTYPE`` otherwise; the face pointer is passed first, as both
conventions pass ``this``.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import List, Optional, Tuple

from .errors import LibraryNotFound

WINDOWS = sys.platform == "win32"
WIN32_STDCALL = WINDOWS and ctypes.sizeof(ctypes.c_void_p) == 4

FUNCTYPE = ctypes.WINFUNCTYPE if WIN32_STDCALL else ctypes.CFUNCTYPE  # type: ignore[attr-defined]

ENVIRONMENT_VARIABLE = "ROTPACK_LIBRARY"
FILE_NAME = "rotpack.dll" if WINDOWS else "librotpack.so.1"

CREATE_INSTANCE_T = FUNCTYPE(
    ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32, ctypes.POINTER(ctypes.c_void_p)
)

# A 32-bit stdcall export may carry its argument size in its name.
_EXPORT_NAMES = ("CreateInstance", "_CreateInstance@12", "CreateInstance@12")


class _Loaded:
    def __init__(self, handle: ctypes.CDLL, path: str, create_instance) -> None:
        self.handle = handle  # keeps the library mapped for the process's life
        self.path = path
        self.create_instance = create_instance


_lock = threading.Lock()
_loaded: Optional[_Loaded] = None


def _open(path: str) -> ctypes.CDLL:
    loader = ctypes.WinDLL if WIN32_STDCALL else ctypes.CDLL  # type: ignore[attr-defined]
    return loader(path)


def _find_export(handle: ctypes.CDLL):
    for name in _EXPORT_NAMES:
        try:
            address = ctypes.cast(getattr(handle, name), ctypes.c_void_p).value
        except AttributeError:
            continue
        return CREATE_INSTANCE_T(address)
    raise AttributeError("it exports no CreateInstance")


def _candidates() -> Tuple[List[str], bool]:
    chosen = os.environ.get(ENVIRONMENT_VARIABLE)
    if chosen:
        return [chosen], True
    bundled = os.path.join(os.path.dirname(os.path.abspath(__file__)), FILE_NAME)
    places = []
    if os.path.exists(bundled):
        places.append(bundled)
    places.append(FILE_NAME)
    return places, False


def load() -> _Loaded:
    """Loads the library once per process and returns it."""
    global _loaded
    with _lock:
        if _loaded is not None:
            return _loaded
        places, from_environment = _candidates()
        reasons = []
        for place in places:
            try:
                handle = _open(place)
                create_instance = _find_export(handle)
            except (OSError, AttributeError) as error:
                reasons.append("%s: %s" % (place, error))
                continue
            path = place
            if os.sep in place or (os.altsep and os.altsep in place):
                path = os.path.abspath(place)
            _loaded = _Loaded(handle, path, create_instance)
            return _loaded
        if from_environment:
            head = "the library named by %s could not be loaded" % ENVIRONMENT_VARIABLE
        else:
            head = "the rotpack library could not be loaded (set %s to its path)" % (
                ENVIRONMENT_VARIABLE
            )
        raise LibraryNotFound(head + "; tried:\n  " + "\n  ".join(reasons))


def library_path() -> str:
    """The file the library was loaded from (a bare file name when the
    system's loader found it), loading it first if need be."""
    return load().path


def create_instance(class_id: int, interface_id: int) -> Optional[int]:
    """CreateInstance: the new face's address, holding the caller's one
    reference, or None when the library refused."""
    out = ctypes.c_void_p()
    if not load().create_instance(class_id, interface_id, ctypes.byref(out)):
        return None
    return out.value
