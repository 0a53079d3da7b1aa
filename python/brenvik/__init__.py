"""Brenvik from Python: pages from files, bitmap bytes or numpy arrays, their
text lines and characters as numpy arrays of runs, the piece files, the
Gaussian filter, robust mode for real scans and the boxes report
(doc/boxes.md, version 1).

    import brenvik
    page = brenvik.Page.from_file("scan.bmp")
    for i, (start, end) in enumerate(page.lines()):
        print(i, start, end, len(page.characters(i)))
    cut = page.robust()            # levelled, motes and rules gone, columns found
    print(cut.angle, cut.line_boxes())

Every run is [start, end): rows of a line in stored order, columns of a
character from the left. The module calls libbrenvik through ctypes, which
releases the GIL during each call, so threads segment pages at once. A failure
raises brenvik.Error with the library's message.
"""
import contextlib
import ctypes
import itertools
import json
import operator
import os
import stat

import numpy as np

from ._library import Error, RobustOptions, lib

__all__ = ["Page", "Error", "report_json", "page_count", "library_version", "set_messages", "BOXES_FORMAT",
           "BOXES_VERSION", "LAYOUT_FORMATS"]

BOXES_FORMAT = "brenvik-boxes"
BOXES_VERSION = 2

# brenvik.h's layout formats, by the names kaltrop --layout takes.
LAYOUT_FORMATS = {"page": 0, "alto": 1, "hocr": 2, "tsv": 3}

# brenvik.h's pixel formats and flags.
_GRAY8 = 1
_BGR24 = 3
_TOP_DOWN = 1
_BORROW = 2
_KEEP_SHADOWS = 1
_KEEP_RULES = 2
_ONE_COLUMN = 4
_KEEP_FRAGMENTS = 8


def _version():
    number = lib.BrenvikVersionVB()
    return f"{number // 10000}.{number // 100 % 100}.{number % 100}"


library_version = _version()
__version__ = library_version


def _path(path):
    """A path as the library takes it: its bytes, refused with ValueError when
    they hold a NUL byte (the library would see the name cut there), as
    Python's own open refuses it."""
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError(f"embedded null byte in path {path!r}")
    return encoded


def _prefix(prefix):
    """A prefix as the library takes it: a str or bytes verbatim, a path
    object (pathlib.Path) as a directory."""
    if isinstance(prefix, os.PathLike):
        return os.path.join(_path(prefix), b"")
    return _path(prefix)


def set_messages(on):
    """Whether the library also prints its failures on standard error (off by
    default: a failure raises brenvik.Error with the message and prints
    nothing). Process-wide; returns the setting before the call."""
    return lib.brenvik_set_messages(1 if on else 0) != 0


def _int32(value, what):
    """An int the library takes as int32_t; ctypes would wrap larger ones."""
    number = operator.index(value)
    if not -2**31 <= number < 2**31:
        raise Error(f"{what} {number} is out of range")
    return number


class _Pixels:
    """Exposes a page's pixel memory to numpy and keeps the page alive as long
    as an array looks at it."""

    __slots__ = ("__array_interface__", "_page")

    def __init__(self, page, interface):
        self._page = page
        self.__array_interface__ = interface


class Page:
    """A page held by the library (a brenvik_page). Make one with
    Page.from_file, Page.from_bytes or Page.from_array."""

    __slots__ = ("_handle", "_keep", "path", "_width", "_height", "_top_down", "_skew")

    def __init__(self):
        raise TypeError("make a Page with Page.from_file, Page.from_bytes or Page.from_array")

    @classmethod
    def _own(cls, handle, keep=None, path=None):
        page = object.__new__(cls)
        page._handle = handle
        page._keep = keep  # the array whose pixels the library borrows
        page.path = path  # the file the page was read from, as named
        # A page never changes: its size and row order are asked once.
        page._width = lib.brenvik_page_width(handle)
        page._height = lib.brenvik_page_height(handle)
        page._top_down = lib.brenvik_page_top_down(handle) == 1
        page._skew = Page._UNSET  # asked when first wanted
        return page

    def _skewed(self):
        """(angle, (x, y)) for a robust page, None for an exact one."""
        if self._skew is Page._UNSET:
            angle, x, y = ctypes.c_double(), ctypes.c_double(), ctypes.c_double()
            robust = lib.brenvik_page_skew(self._handle, ctypes.byref(angle), ctypes.byref(x), ctypes.byref(y)) == 1
            self._skew = (angle.value, (x.value, y.value)) if robust else None
        return self._skew

    def __del__(self):
        handle = getattr(self, "_handle", None)
        if handle:
            self._handle = None
            lib.brenvik_page_free(handle)

    @classmethod
    def from_file(cls, path, *, page=0, dpi=0, max_pixels=None):
        """Reads a page file (str, bytes or path object) of any form the
        library reads: BMP, PNG, JPEG, TIFF or PNM (README, "Reading pages").
        `page`: which page of a multi-page file, from 0; `dpi`: the page's
        resolution over the file's (0: the file's); `max_pixels`: pages of more
        pixels are refused before they are read (None: the library's default,
        0: no limit)."""
        return cls._own(lib.brenvik_page_read_file(_path(path), *_read_options(page, dpi, max_pixels)),
                        path=os.fsdecode(path))

    @classmethod
    def from_bytes(cls, data, *, page=0, dpi=0, max_pixels=None):
        """Reads the bytes of a page file (any contiguous buffer), as
        from_file reads a file."""
        buffer = np.frombuffer(data, dtype=np.uint8)
        return cls._own(lib.brenvik_page_read_bytes(buffer.ctypes.data, buffer.size,
                                                    *_read_options(page, dpi, max_pixels)))

    @property
    def resolution(self):
        """(dots per inch across, down), or None when none is known."""
        x, y = ctypes.c_double(), ctypes.c_double()
        known = lib.brenvik_page_resolution(self._handle, ctypes.byref(x), ctypes.byref(y)) != 0
        return (x.value, y.value) if known else None

    @property
    def resolution_source(self):
        """Where the resolution came from: "file", "option" or "none"."""
        return ("none", "file", "option")[lib.brenvik_page_resolution(self._handle, None, None)]

    @property
    def page_number(self):
        """(the page's place in its file from 0, the pages the file holds)."""
        count = ctypes.c_int32()
        index = lib.brenvik_page_number(self._handle, ctypes.byref(count))
        return index, count.value

    @classmethod
    def from_array(cls, array, *, top_down=True):
        """A page of pixels: a 2-D uint8 array of gray values or a 3-D
        height x width x 3 array of blue, green, red bytes (a pixel's value is
        its blue byte; 0 is ink). The array's first row is the picture's top
        row; with top_down=False it is the bottom row, as in a bitmap file.

        Gray rows at a positive stride are borrowed, not copied: the page
        keeps the array alive and reads its pixels where they are, so they
        must not change while the page lives. Other layouts are copied."""
        a = np.asarray(array)
        if a.dtype != np.uint8:
            raise TypeError(f"brenvik: pixels must be uint8, not {a.dtype}")
        flags = _TOP_DOWN if top_down else 0
        if a.ndim == 3:
            if a.shape[2] != 3:
                raise ValueError(f"brenvik: a 3-D array must be height x width x 3 (BGR), not {a.shape}")
            height, width = a.shape[:2]
            if (a.strides[2] == 1 and (a.strides[1] == 3 or width <= 1) and
                    (height <= 1 or abs(a.strides[0]) >= 3 * width)):
                stride = a.strides[0] if height > 1 else 3 * width
                return cls._pixels(a, width, height, stride, _BGR24, flags, keep=None)
            a = a[:, :, 0]  # the blue bytes, which are the values
        if a.ndim != 2:
            raise ValueError(f"brenvik: pixels must be a 2-D (gray) or 3-D (BGR) array, not {a.ndim}-D")
        height, width = a.shape
        rows_whole = a.strides[1] == 1 or width <= 1
        if rows_whole and (height <= 1 or a.strides[0] >= width):
            stride = a.strides[0] if height > 1 else width
            return cls._pixels(a, width, height, stride, _GRAY8, flags | _BORROW, keep=a)
        if rows_whole and a.strides[0] <= -width:
            return cls._pixels(a, width, height, a.strides[0], _GRAY8, flags, keep=None)  # copied
        a = np.ascontiguousarray(a)
        return cls._pixels(a, width, height, width, _GRAY8, flags | _BORROW, keep=a)

    @classmethod
    def _pixels(cls, a, width, height, stride, pixel_format, flags, keep):
        return cls._own(lib.brenvik_page_from_pixels(a.ctypes.data, width, height, stride, pixel_format, flags),
                        keep=keep)

    @property
    def width(self):
        return self._width

    @property
    def height(self):
        return self._height

    @property
    def top_down(self):
        """Whether the rows are stored from the top of the picture."""
        return self._top_down

    @property
    def array(self):
        """The page's pixel values, rows in stored order, as a read-only array
        over the page's own memory (for a borrowed array, that array's)."""
        stride = ctypes.c_ssize_t(0)
        address = lib.brenvik_page_pixels(self._handle, ctypes.byref(stride))
        height, width = self.height, self.width
        if not address:
            return np.zeros((height, width), dtype=np.uint8)
        interface = {"version": 3, "shape": (height, width), "typestr": "|u1", "data": (address, True),
                     "strides": (stride.value, 1)}
        return np.asarray(_Pixels(self, interface))

    def lines(self):
        """The text lines: an (n, 2) int32 array of [start, end) stored rows."""
        count = lib.brenvik_page_lines(self._handle, None, 0)
        runs = np.empty((count, 2), dtype=np.int32)
        if count:
            lib.brenvik_page_lines(self._handle, runs.ctypes.data, count)
        return runs

    def characters(self, line):
        """The characters of line `line`: an (m, 2) int32 array of [start, end)
        columns, left to right."""
        runs = np.empty(((self.width + 1) // 2, 2), dtype=np.int32)  # room for any line
        count = lib.brenvik_page_characters(self._handle, _int32(line, "line"), runs.ctypes.data, len(runs))
        return runs[:count].copy()

    @property
    def robust_mode(self):
        """Whether the page was cut in robust mode (made by Page.robust)."""
        return self._skewed() is not None

    @property
    def angle(self):
        """The skew a robust page was levelled by, in degrees counter-clockwise
        as displayed; 0.0 for an exact page."""
        skew = self._skewed()
        return skew[0] if skew else 0.0

    @property
    def centre(self):
        """The centre of the levelling rotation, (x, y) in picture
        coordinates; the middle of the page for an exact page."""
        skew = self._skewed()
        return skew[1] if skew else (self.width / 2, self.height / 2)

    def robust(self, *, threshold=0, mote_area=-1, max_skew_degrees=5.0, clear_shadows=True, remove_rules=True,
               split_columns=True, merge_fragments=True):
        """A new page: this one cut in robust mode, for real scans. Its pixels
        (page.array) are this page cleaned and levelled (bilevel); its lines
        come in reading order, each across its block's columns (line_boxes),
        their characters counted from the box's left; write_pieces writes them.

        threshold: ink is value < threshold (1..256), 0 for Otsu's split;
        mote_area: components of fewer pixels are removed, -1 from the
        page's glyphs, 0 none (refused past the page's pixel count); max_skew_degrees: the skew searched (0..15, 0: no
        deskew); the flags leave steps out."""
        flags = ((0 if clear_shadows else _KEEP_SHADOWS) | (0 if remove_rules else _KEEP_RULES) |
                 (0 if split_columns else _ONE_COLUMN) | (0 if merge_fragments else _KEEP_FRAGMENTS))
        options = RobustOptions(_int32(threshold, "threshold"), _int32(mote_area, "mote area"),
                                float(max_skew_degrees), flags)
        return Page._own(lib.brenvik_page_robust(self._handle, ctypes.byref(options)), path=self.path)

    def line_boxes(self):
        """Each line's box, an (n, 4) int32 array of [left, top, right, bottom]
        in picture coordinates (rows from the top as displayed, right and
        bottom exclusive), in the order of lines()."""
        count = lib.brenvik_page_line_boxes(self._handle, None, None, 0)
        boxes = np.empty((count, 4), dtype=np.int32)
        if count:
            lib.brenvik_page_line_boxes(self._handle, boxes.ctypes.data, None, count)
        return boxes

    def line_blocks(self):
        """The block of each line, an (n,) int32 array (all 0 on an exact page)."""
        count = lib.brenvik_page_line_boxes(self._handle, None, None, 0)
        blocks = np.empty(count, dtype=np.int32)
        if count:
            lib.brenvik_page_line_boxes(self._handle, None, blocks.ctypes.data, count)
        return blocks

    def _boxes(self, function):
        count = function(self._handle, None, 0)
        boxes = np.empty((count, 4), dtype=np.int32)
        if count:
            function(self._handle, boxes.ctypes.data, count)
        return boxes

    def blocks(self):
        """The text blocks in reading order, an (k, 4) int32 array of boxes;
        the whole page for an exact page."""
        return self._boxes(lib.brenvik_page_blocks)

    def rules(self):
        """The rules and frames a robust page set aside, an (r, 4) int32 array
        of boxes; none for an exact page."""
        return self._boxes(lib.brenvik_page_rules)

    def figures(self):
        """The pictures and drawings a robust page set aside (no line is cut
        inside them), an (f, 4) int32 array of boxes; none for an exact page."""
        return self._boxes(lib.brenvik_page_figures)

    def character_runs(self):
        """Every line's characters at once: an (m, 2) int32 array of [start,
        end) columns, line after line, and an (n + 1,) int32 array whose entry
        i is the row of line i's first character (the last: m). Line i's
        characters are runs[firsts[i]:firsts[i + 1]], as characters(i) gives
        them; one call into the library for the whole page."""
        lines = lib.brenvik_page_lines(self._handle, None, 0)
        total = lib.brenvik_page_character_runs(self._handle, None, None, 0)
        runs = np.empty((total, 2), dtype=np.int32)
        firsts = np.empty(lines + 1, dtype=np.int32)
        lib.brenvik_page_character_runs(self._handle, runs.ctypes.data, firsts.ctypes.data, total)
        return runs, firsts

    def glyph_boxes(self):
        """Every character's box, line after line in the order of
        character_runs(): an (m, 4) int32 array of [left, top, right, bottom]
        in picture coordinates (the level page's for a robust page), its
        columns and the rows its ink covers."""
        return self._boxes(lib.brenvik_page_glyph_boxes)

    def word_runs(self):
        """Every line's words: a (w, 2) int32 array of [start, end) indices
        of the line's characters, line after line, and an (n + 1,) int32
        array whose entry i is the row of line i's first word (the last: w)."""
        lines = lib.brenvik_page_lines(self._handle, None, 0)
        total = lib.brenvik_page_word_runs(self._handle, None, None, 0)
        runs = np.empty((total, 2), dtype=np.int32)
        firsts = np.empty(lines + 1, dtype=np.int32)
        lib.brenvik_page_word_runs(self._handle, runs.ctypes.data, firsts.ctypes.data, total)
        return runs, firsts

    def layout(self, format, image=None):
        """The page's layout for OCR tools as text: format "page" (PAGE XML
        2019-07-15), "alto" (ALTO 4.4), "hocr" (hOCR 1.2) or "tsv"
        (Tesseract's TSV); blocks, lines, words and glyphs with their
        outlines in the scan's coordinates. `image` names the scan in it (by
        default the file the page was read from). PAGE XML is dated by the
        page's file (1970-01-01T00:00:00Z for a page made in memory), so the
        same page always gives the same text."""
        code, name = self._layout_arguments(format, image)
        size = lib.brenvik_page_layout(self._handle, code, name, None, 0)
        buffer = ctypes.create_string_buffer(size + 1)
        lib.brenvik_page_layout(self._handle, code, name, buffer, size + 1)
        return buffer.raw[:size].decode("utf-8")

    def page_xml(self, image=None):
        """layout("page", image): PAGE XML 2019-07-15."""
        return self.layout("page", image)

    def alto(self, image=None):
        """layout("alto", image): ALTO 4.4."""
        return self.layout("alto", image)

    def hocr(self, image=None):
        """layout("hocr", image): hOCR 1.2."""
        return self.layout("hocr", image)

    def tsv(self, image=None):
        """layout("tsv", image): Tesseract's TSV."""
        return self.layout("tsv", image)

    def write_layout(self, format, file, image=None):
        """Writes layout(format, image) to the file."""
        code, name = self._layout_arguments(format, image)
        lib.brenvik_page_write_layout(self._handle, code, name, os.fsencode(file))

    def _layout_arguments(self, format, image):
        if format not in LAYOUT_FORMATS:
            raise ValueError(f"no layout format {format!r} (one of {', '.join(LAYOUT_FORMATS)})")
        if image is None:
            image = self.path if self.path is not None else ""
        return LAYOUT_FORMATS[format], os.fsencode(image)

    def write_overlay(self, path):
        """Writes the overlay, as `kaltrop --overlay` draws it: the page dimmed,
        the rows of each line tinted, each character outlined in red; a PNG
        file, or a 24-bit BMP file when the name ends in .bmp (builds without
        PNG, the Windows builds, write BMP overlays only)."""
        lib.brenvik_page_write_overlay(self._handle, _path(path))

    def write_pieces(self, prefix):
        """Writes the line and character files (Line_<i>.bmp, line <i>_ char<j>.bmp)
        after the prefix: a str or bytes prefix is put verbatim in front of
        the names (end it with "/" for a folder), a path object names a folder.
        Returns the number of lines."""
        return lib.brenvik_page_write_pieces(self._handle, _prefix(prefix))

    def gaussian(self, a, b, sigma):
        """A new page: this one smoothed with an a x b Gaussian (a columns,
        b rows, both odd) of the given sigma and thresholded to 0 and 255.
        Its pixels are page.array."""
        return Page._own(lib.brenvik_page_gaussian(self._handle, _int32(a, "kernel width"),
                                                  _int32(b, "kernel height"), float(sigma)))

    def write_bmp(self, path):
        """Writes the page as a gray 24-bit bitmap file."""
        lib.brenvik_page_write_bmp(self._handle, _path(path))

    _UNSET = object()

    _STOPPED = {0: None, 1: "limit", 2: "confidence"}
    _SCALE_FROM = {0: "glyphs", 1: "resolution", 2: "none"}

    def skew_evidence(self):
        """A robust page's skew evidence, as the report gives it: {"found":
        the angle its lines give (degrees; it may lie beyond the largest skew
        searched), "confidence": how much of the page agrees (0 to 1),
        "stopped": None, "limit" or "confidence" (what kept it from being
        applied)}; None for an exact page."""
        found, confidence, stopped = ctypes.c_double(), ctypes.c_double(), ctypes.c_int32()
        if lib.brenvik_page_skew_evidence(self._handle, ctypes.byref(found), ctypes.byref(confidence),
                                          ctypes.byref(stopped)) != 1:
            return None
        return {"found": round(found.value, 6), "confidence": round(confidence.value, 3),
                "stopped": Page._STOPPED[stopped.value]}

    def scale(self):
        """The scale a robust page was cut at: {"glyph_height", "mote_area"
        (pixels), "from": "glyphs", "resolution" or "none"}; None for an exact
        page."""
        glyph, mote, source = ctypes.c_int32(), ctypes.c_int32(), ctypes.c_int32()
        if lib.brenvik_page_scale(self._handle, ctypes.byref(glyph), ctypes.byref(mote), ctypes.byref(source)) != 1:
            return None
        return {"glyph_height": glyph.value, "mote_area": mote.value, "from": Page._SCALE_FROM[source.value]}

    def report(self, prefix=None, *, path=_UNSET):
        """The boxes report as a dict (doc/boxes.md, version 2), as
        `kaltrop --boxes` writes it. With a prefix, the pieces' files are
        named as write_pieces(prefix) writes them, else they are None.
        `path` is the page's name in the report; by default the file the page
        was read from, None for a page made in memory."""
        width, height = self.width, self.height
        top_down = self.top_down
        named = None if prefix is None else os.fsdecode(_prefix(prefix))
        lines = []
        robust = self.robust_mode
        boxes = self.line_boxes().tolist()
        blocks = self.line_blocks().tolist()
        runs, firsts = self.character_runs()
        runs, firsts = runs.tolist(), firsts.tolist()
        glyph_array = self.glyph_boxes()
        glyphs = glyph_array[:, [1, 3]].tolist()  # each character's rows
        words, word_firsts = self.word_runs()
        # A word's box: the union of its characters' boxes. Words cover
        # their line's characters in order, so they start where the one
        # before ends, across the page.
        line_of_word = np.repeat(np.arange(len(word_firsts) - 1), np.diff(word_firsts))
        word_starts = np.asarray(firsts, dtype=np.int64)[line_of_word] + words[:, 0]
        if len(word_starts):
            word_boxes = np.concatenate([np.minimum.reduceat(glyph_array[:, :2], word_starts),
                                         np.maximum.reduceat(glyph_array[:, 2:], word_starts)], axis=1).tolist()
        else:
            word_boxes = []
        words, word_firsts = words.tolist(), word_firsts.tolist()
        for i, (start, end) in enumerate(self.lines().tolist()):
            top, bottom = (start, end) if top_down else (height - end, height - start)
            first = firsts[i]
            if named is None:
                characters = [{"index": j, "columns": run, "file": None, "rows_from_top": rows}
                              for j, (run, rows) in enumerate(zip(runs[first:firsts[i + 1]],
                                                                  glyphs[first:firsts[i + 1]]))]
            else:
                characters = [{"index": j, "columns": run, "file": f"{named}line {i}_ char{j}.bmp",
                               "rows_from_top": rows}
                              for j, (run, rows) in enumerate(zip(runs[first:firsts[i + 1]],
                                                                  glyphs[first:firsts[i + 1]]))]
            w0 = word_firsts[i]
            line_words = [{"index": k, "characters": run, "box": box}
                          for k, (run, box) in enumerate(zip(words[w0:word_firsts[i + 1]],
                                                             word_boxes[w0:word_firsts[i + 1]]))]
            lines.append({
                "index": i,
                "rows": [start, end],
                "rows_from_top": [top, bottom],
                "box": boxes[i],
                "block": blocks[i],
                "file": None if named is None else f"{named}Line_{i}.bmp",
                "characters": characters,
                "words": line_words,
            })
        report = {
            "format": BOXES_FORMAT,
            "version": BOXES_VERSION,
            "mode": "robust" if robust else "exact",
            "page": {"path": self.path if path is Page._UNSET else path, "width": width, "height": height,
                     "orientation": "top-down" if top_down else "bottom-up"},
        }
        resolution = self.resolution
        index, count = self.page_number
        report["page"].update(resolution=None if resolution is None else list(resolution),
                              resolution_source=self.resolution_source, page_number=index + 1, page_count=count)
        if robust:
            # As kaltrop writes them: the angle to 6 decimals, the centre to 1.
            x, y = self.centre
            report.update(angle=round(self.angle, 6), centre=[round(x, 1), round(y, 1)],
                          blocks=self.blocks().tolist(), rules=self.rules().tolist(),
                          skew=self.skew_evidence(), scale=self.scale(), figures=self.figures().tolist())
        report["lines"] = lines
        return report

    def write_report(self, file, prefix=None, *, path=_UNSET):
        """Writes the boxes report (report(prefix, path=path)) to the file as
        report_json gives it: the bytes `kaltrop --boxes` writes."""
        text = report_json(self.report(prefix, path=path)).encode("utf-8")
        _write_whole(file, text)

    def __repr__(self):
        if not getattr(self, "_handle", None):
            return "<brenvik.Page (freed)>"
        origin = repr(self.path) if self.path is not None else "in memory"
        order = "top-down" if self.top_down else "bottom-up"
        return f"<brenvik.Page {self.width} x {self.height} {order}, {origin}>"


def page_count(file):
    """The pages a page file holds (a path, or the file's bytes as bytes,
    bytearray or memoryview): more than 1 only for a multi-page TIFF."""
    if isinstance(file, (bytes, bytearray, memoryview)):
        buffer = np.frombuffer(file, dtype=np.uint8)
        return lib.brenvik_page_count_bytes(buffer.ctypes.data, buffer.size)
    return lib.brenvik_page_count(_path(file))


_written = itertools.count()


def _write_whole(file, data):
    """Writes `data` to `file` as the library writes its files: under a
    temporary name beside it (".brenvik-<process>-py<n>.part", removed by the
    next run should this process die), put in place with os.replace once
    complete, so that the name never holds half a file. A device or FIFO is
    written in place."""
    file = os.fspath(file)
    try:
        mode = os.stat(file).st_mode
        special = not (stat.S_ISREG(mode) or stat.S_ISDIR(mode))
    except OSError:
        special = False
    if special:
        with open(file, "wb") as f:
            f.write(data)
        return
    name = f".brenvik-{os.getpid()}-py{next(_written)}.part"
    temporary = os.path.join(os.path.dirname(file), os.fsencode(name) if isinstance(file, bytes) else name)
    try:
        with open(temporary, "wb") as f:
            f.write(data)
        os.replace(temporary, file)
    except BaseException:
        with contextlib.suppress(OSError):
            os.remove(temporary)
        raise


def _read_options(page, dpi, max_pixels):
    return (_int32(page, "page"), float(dpi), -1 if max_pixels is None else operator.index(max_pixels))


def _text(value):
    """A JSON scalar; bytes of a path that are not UTF-8 become U+FFFD."""
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    return json.dumps(value, ensure_ascii=False)


def _box_list(boxes):
    return "[" + ", ".join(f"[{b[0]}, {b[1]}, {b[2]}, {b[3]}]" for b in boxes) + "]"


def report_json(report):
    """The boxes report as JSON text in the layout `kaltrop --boxes` writes
    (doc/boxes.md): a member to a line, the page, each run and each character
    on a line of its own, a newline at the end."""
    head = [f'  "{key}": {_text(report[key])}' for key in ("format", "version", "mode")]
    page = ", ".join(f'"{key}": {_text(value)}' for key, value in report["page"].items())
    out = ["{\n", ",\n".join(head), f',\n  "page": {{{page}}},']
    if report["mode"] == "robust":
        x, y = report["centre"]
        out.append(f'\n  "angle": {report["angle"]:.6f},\n  "centre": [{x:.1f}, {y:.1f}],'
                   f'\n  "blocks": {_box_list(report["blocks"])},\n  "rules": {_box_list(report["rules"])},')
        skew, scale = report["skew"], report["scale"]
        stopped = "null" if skew["stopped"] is None else f'"{skew["stopped"]}"'
        out.append(f'\n  "skew": {{"found": {skew["found"]:.6f}, "confidence": {skew["confidence"]:.3f},'
                   f' "stopped": {stopped}}},'
                   f'\n  "scale": {{"glyph_height": {scale["glyph_height"]}, "mote_area": {scale["mote_area"]},'
                   f' "from": "{scale["from"]}"}},'
                   f'\n  "figures": {_box_list(report["figures"])},')
    out.append('\n  "lines": [')
    for i, line in enumerate(report["lines"]):
        rows, top, box = line["rows"], line["rows_from_top"], line["box"]
        out.append(f'{"," if i else ""}\n    {{\n      "index": {line["index"]},'
                   f'\n      "rows": [{rows[0]}, {rows[1]}],'
                   f'\n      "rows_from_top": [{top[0]}, {top[1]}],'
                   f'\n      "box": [{box[0]}, {box[1]}, {box[2]}, {box[3]}],'
                   f'\n      "block": {line["block"]},'
                   f'\n      "file": {_text(line["file"])},'
                   f'\n      "characters": [')
        characters = line["characters"]
        out.append(",".join(f'\n        {{"index": {c["index"]}, "columns": [{c["columns"][0]}, {c["columns"][1]}], '
                            f'"file": {_text(c["file"])}, '
                            f'"rows_from_top": [{c["rows_from_top"][0]}, {c["rows_from_top"][1]}]}}'
                            for c in characters))
        out.append("\n      ]" if characters else "]")
        words = line["words"]
        out.append(',\n      "words": [')
        out.append(",".join(f'\n        {{"index": {w["index"]}, "characters": [{w["characters"][0]}, '
                            f'{w["characters"][1]}], "box": [{w["box"][0]}, {w["box"][1]}, {w["box"][2]}, '
                            f'{w["box"][3]}]}}' for w in words))
        out.append("\n      ]\n    }" if words else "]\n    }")
    out.append("\n  ]\n}\n" if report["lines"] else "]\n}\n")
    return "".join(out)
