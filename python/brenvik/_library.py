"""Loads libbrenvik and declares the in-memory API's functions for ctypes.

The library is looked for, in this order: the file named by the environment
variable BRENVIK_LIBRARY; the build tree's library (the path CMake writes into
_location.py); libbrenvik.so beside this package (where `cmake --install`
puts it); the system's libraries (ctypes.util.find_library("brenvik")).

Calls go through ctypes.CDLL, which releases the GIL for the length of every
foreign call.
"""
import ctypes
import ctypes.util
import os

__all__ = ["lib", "path", "Error", "RobustOptions"]

# The oldest library with every call this module makes: other image forms,
# layouts, the robust evidence, the messages switch and overlays (1.4.0).
_MINIMUM_VERSION = 10400


class Error(Exception):
    """A failure the library reported: the message is its last error for the
    failing call (brenvik_last_error), which names the file and the problem."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


Error.__module__ = "brenvik"


def _last_error(function):
    message = lib.brenvik_last_error().decode("utf-8", "replace")
    return Error(message or f"{function.__name__} failed")


# Read right after the call, in the calling thread, before any other call
# (a page freed by the garbage collector, say) could clear it.
def _check_pointer(result, function, arguments):
    if not result:
        raise _last_error(function)
    return result


def _check_count(result, function, arguments):
    if result == -1:
        raise _last_error(function)
    return result


def _candidates():
    named = os.environ.get("BRENVIK_LIBRARY")
    if named:
        yield named
        return
    try:
        from ._location import LIBRARY  # written by CMake in the build tree only
    except ImportError:
        pass
    else:
        yield LIBRARY
    here = os.path.dirname(os.path.abspath(__file__))
    yield os.path.join(here, "libbrenvik.so")
    found = ctypes.util.find_library("brenvik")
    if found:
        yield found


def _load():
    tried = []
    for candidate in _candidates():
        if os.path.isabs(candidate) and not os.path.exists(candidate):
            tried.append(f"{candidate}: no such file")
            continue
        try:
            return candidate, ctypes.CDLL(candidate)
        except OSError as e:
            tried.append(str(e))
    raise ImportError("brenvik: cannot load libbrenvik (" + ("; ".join(tried) or "not found") +
                      "); set BRENVIK_LIBRARY to its path")


path, lib = _load()

_page = ctypes.c_void_p


class RobustOptions(ctypes.Structure):
    """brenvik_robust_options."""
    _fields_ = [("threshold", ctypes.c_int32), ("mote_area", ctypes.c_int32),
                ("max_skew_degrees", ctypes.c_double), ("flags", ctypes.c_uint32)]


# The functions that report failure: NULL or -1, checked right after the call.
_checked = {"brenvik_page_from_file": _check_pointer, "brenvik_page_from_bmp": _check_pointer,
            "brenvik_page_from_pixels": _check_pointer, "brenvik_page_gaussian": _check_pointer,
            "brenvik_page_width": _check_count, "brenvik_page_height": _check_count,
            "brenvik_page_top_down": _check_count, "brenvik_page_lines": _check_count,
            "brenvik_page_characters": _check_count, "brenvik_page_write_pieces": _check_count,
            "brenvik_page_write_bmp": _check_count, "brenvik_page_robust": _check_pointer,
            "brenvik_page_line_boxes": _check_count, "brenvik_page_blocks": _check_count,
            "brenvik_page_rules": _check_count, "brenvik_page_skew": _check_count,
            "brenvik_page_character_runs": _check_count, "brenvik_page_read_file": _check_pointer,
            "brenvik_page_read_bytes": _check_pointer, "brenvik_page_count": _check_count,
            "brenvik_page_count_bytes": _check_count, "brenvik_page_resolution": _check_count,
            "brenvik_page_number": _check_count,
            "brenvik_page_skew_evidence": _check_count,
            "brenvik_page_scale": _check_count, "brenvik_page_figures": _check_count,
            "brenvik_page_glyph_boxes": _check_count,
            "brenvik_page_word_runs": _check_count, "brenvik_page_layout": _check_count,
            "brenvik_page_write_layout": _check_count, "brenvik_page_write_overlay": _check_count}
_runs = ctypes.c_void_p  # brenvik_run*, passed as an address (numpy buffers)
_signatures = {
    "BrenvikVersionVB": (ctypes.c_int32, []),
    "brenvik_last_error": (ctypes.c_char_p, []),
    "brenvik_set_messages": (ctypes.c_int32, [ctypes.c_int32]),
    "brenvik_page_from_file": (_page, [ctypes.c_char_p]),
    "brenvik_page_from_bmp": (_page, [ctypes.c_void_p, ctypes.c_size_t]),
    "brenvik_page_from_pixels": (_page, [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_ssize_t,
                                         ctypes.c_int32, ctypes.c_uint32]),
    "brenvik_page_free": (None, [_page]),
    "brenvik_page_width": (ctypes.c_int32, [_page]),
    "brenvik_page_height": (ctypes.c_int32, [_page]),
    "brenvik_page_top_down": (ctypes.c_int32, [_page]),
    "brenvik_page_lines": (ctypes.c_int32, [_page, _runs, ctypes.c_int32]),
    "brenvik_page_characters": (ctypes.c_int32, [_page, ctypes.c_int32, _runs, ctypes.c_int32]),
    "brenvik_page_write_pieces": (ctypes.c_int32, [_page, ctypes.c_char_p]),
    "brenvik_page_gaussian": (_page, [_page, ctypes.c_int32, ctypes.c_int32, ctypes.c_double]),
    "brenvik_page_write_bmp": (ctypes.c_int32, [_page, ctypes.c_char_p]),
    "brenvik_page_pixels": (ctypes.c_void_p, [_page, ctypes.POINTER(ctypes.c_ssize_t)]),
    "brenvik_page_character_runs": (ctypes.c_int32, [_page, _runs, ctypes.c_void_p, ctypes.c_int32]),
    "brenvik_page_robust": (_page, [_page, ctypes.POINTER(RobustOptions)]),
    "brenvik_page_line_boxes": (ctypes.c_int32, [_page, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32]),
    "brenvik_page_blocks": (ctypes.c_int32, [_page, ctypes.c_void_p, ctypes.c_int32]),
    "brenvik_page_rules": (ctypes.c_int32, [_page, ctypes.c_void_p, ctypes.c_int32]),
    "brenvik_page_figures": (ctypes.c_int32, [_page, ctypes.c_void_p, ctypes.c_int32]),
    "brenvik_page_skew": (ctypes.c_int32, [_page, ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_double),
                                           ctypes.POINTER(ctypes.c_double)]),
    "brenvik_page_read_file": (_page, [ctypes.c_char_p, ctypes.c_int32, ctypes.c_double, ctypes.c_int64]),
    "brenvik_page_read_bytes": (_page, [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int32, ctypes.c_double,
                                        ctypes.c_int64]),
    "brenvik_page_count": (ctypes.c_int32, [ctypes.c_char_p]),
    "brenvik_page_count_bytes": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_size_t]),
    "brenvik_page_resolution": (ctypes.c_int32, [_page, ctypes.POINTER(ctypes.c_double),
                                                 ctypes.POINTER(ctypes.c_double)]),
    "brenvik_page_number": (ctypes.c_int32, [_page, ctypes.POINTER(ctypes.c_int32)]),
    "brenvik_page_skew_evidence": (ctypes.c_int32, [_page, ctypes.POINTER(ctypes.c_double),
                                                    ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_int32)]),
    "brenvik_page_scale": (ctypes.c_int32, [_page, ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_int32),
                                            ctypes.POINTER(ctypes.c_int32)]),
    "brenvik_page_glyph_boxes": (ctypes.c_int32, [_page, ctypes.c_void_p, ctypes.c_int32]),
    "brenvik_page_word_runs": (ctypes.c_int32, [_page, _runs, ctypes.c_void_p, ctypes.c_int32]),
    "brenvik_page_layout": (ctypes.c_int64, [_page, ctypes.c_int32, ctypes.c_char_p, ctypes.c_void_p,
                                             ctypes.c_int64]),
    "brenvik_page_write_layout": (ctypes.c_int32, [_page, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p]),
    "brenvik_page_write_overlay": (ctypes.c_int32, [_page, ctypes.c_char_p]),
    # The file-based exports, used by the tests as the reference.
    "segmentImageVB": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_char_p]),
    "GaussianFilterVB": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_double,
                                          ctypes.c_char_p]),
}
for _name, (_result, _arguments) in _signatures.items():
    try:
        _function = getattr(lib, _name)
    except AttributeError:
        raise ImportError(f"brenvik: {path} has no {_name}: this module needs libbrenvik 1.2 or later") from None
    _function.restype = _result
    _function.argtypes = _arguments
    if _name in _checked:
        _function.errcheck = _checked[_name]

if lib.BrenvikVersionVB() < _MINIMUM_VERSION:
    raise ImportError(f"brenvik: {path} is version {lib.BrenvikVersionVB()}, older than 1.4.0")
