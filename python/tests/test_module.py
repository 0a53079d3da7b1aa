"""The module against the C API, the files the library writes, and cuts found
with numpy: every way of making a page, the report, the filter, failures and
threads."""
import concurrent.futures
import ctypes
import faulthandler
import json
import math
import os
import subprocess
import threading
import time

import numpy as np
import pytest

import brenvik
from brenvik._library import lib
from conftest import bmp_bytes, expected_cuts, files_in, kaltrop_program, random_page, text_page, write_page

DRAWN = {
    "three lines": ["#.#..", ".....", "..#..", ".....", "#...."],
    "ink to every edge": ["##.##", "#####", ".....", "#...#"],
    "gray is not ink": ["5.#9.", "..#..", "77777"],
    "no ink": ["...", "..."],
    "a character in the last column only": ["....#", "....#"],
}


def drawn(rows):
    return np.array([[0 if c == "#" else 255 if c == "." else 25 * int(c) + 1 for c in row] for row in rows],
                    dtype=np.uint8)


PAGES = [(name, drawn(rows)) for name, rows in DRAWN.items()] + [("random", random_page(53, 61, 7)),
                                                                    ("text", text_page(301, 203, 6, 1))]


def cuts(page):
    return page.lines().tolist(), [page.characters(i).tolist() for i in range(len(page.lines()))]


def assert_cuts(page, values):
    lines, characters = expected_cuts(values)
    assert page.lines().dtype == np.int32 and page.lines().shape == (len(lines), 2)
    assert cuts(page) == (lines.tolist(), [c.tolist() for c in characters])
    runs, firsts = page.character_runs()
    assert runs.dtype == np.int32 and firsts.dtype == np.int32 and len(firsts) == len(lines) + 1
    assert [runs[firsts[i]:firsts[i + 1]].tolist() for i in range(len(lines))] == [c.tolist() for c in characters]


@pytest.mark.parametrize("top_down", [False, True], ids=["bottom-up", "top-down"])
@pytest.mark.parametrize("name,values", PAGES, ids=[name for name, _ in PAGES])
def test_cuts_and_pieces_are_those_of_the_library_files(tmp_path, capfd, name, values, top_down):
    path = write_page(tmp_path / "page.bmp", values, top_down)
    page = brenvik.Page.from_file(path)
    assert (page.width, page.height, page.top_down) == (values.shape[1], values.shape[0], top_down)
    assert_cuts(page, values)
    assert np.array_equal(page.array, values)

    (tmp_path / "vb").mkdir()
    assert lib.segmentImageVB(path.encode(), str(tmp_path / "vb").encode() + b"/") == 1
    capfd.readouterr()  # its echo
    (tmp_path / "py").mkdir()
    assert page.write_pieces(tmp_path / "py") == len(page.lines())
    assert files_in(tmp_path / "py") == files_in(tmp_path / "vb")


def test_every_way_of_making_a_page_gives_the_same_page(tmp_path):
    values = random_page(37, 29, 11)  # the picture, top row first
    bottom_up = values[::-1]  # the rows as a bottom-up file stores them
    data = bmp_bytes(bottom_up)
    expected = {top_down: cuts(brenvik.Page.from_file(write_page(tmp_path / f"{top_down}.bmp", rows, top_down)))
                for top_down, rows in [(False, bottom_up), (True, values)]}
    assert expected[True][0] and expected[True] != expected[False]

    bgr = np.zeros(values.shape + (3,), dtype=np.uint8)
    bgr[..., 0] = values
    bgr[..., 1] = values ^ 0x55
    padded = np.full((29, 40), 77, dtype=np.uint8)
    padded[:, :37] = values
    bgra = np.zeros(values.shape + (4,), dtype=np.uint8)
    bgra[..., 0] = values
    made = {
        "bytes": brenvik.Page.from_bytes(data),
        "bytearray": brenvik.Page.from_bytes(bytearray(data)),
        "memoryview": brenvik.Page.from_bytes(memoryview(data)),
        "numpy bytes": brenvik.Page.from_bytes(np.frombuffer(data, dtype=np.uint8)),
    }
    arrays = {
        "gray": values,
        "gray, padded rows": padded[:, :37],
        "gray, rows backwards": values[::-1].copy()[::-1],
        "gray, every other column": np.repeat(values, 2, axis=1)[:, ::2],
        "gray, column-major": np.asfortranarray(values),
        "gray, read-only": np.frombuffer(values.tobytes(), dtype=np.uint8).reshape(values.shape),
        "bgr": bgr,
        "bgr, padded rows": np.pad(bgr, ((0, 0), (0, 3), (0, 0)))[:, :37],
        "bgr, rows backwards": bgr[::-1].copy()[::-1],
        "rgb reversed to bgr": bgr[..., ::-1].copy()[..., ::-1],
        "bgra's first three": bgra[..., :3],
    }
    for name, array in arrays.items():
        made[name] = brenvik.Page.from_array(array)
        made[name + ", bottom row first"] = brenvik.Page.from_array(array[::-1], top_down=False)
    for name, page in made.items():
        assert cuts(page) == expected[page.top_down], name
        assert np.array_equal(page.array, bottom_up if not page.top_down else values), name
        assert (page.width, page.height) == (37, 29), name
    # Only gray rows at a positive stride are borrowed.
    for name in ["gray", "gray, padded rows", "gray, read-only"]:
        assert made[name].array.ctypes.data == arrays[name].ctypes.data, name
    for name in ["gray, rows backwards", "gray, every other column", "bgr"]:
        assert made[name].array.ctypes.data != arrays[name].ctypes.data, name


def test_an_a4_array_is_borrowed_not_copied():
    a4 = text_page(2480, 3508, 45, 3)
    page = brenvik.Page.from_array(a4)
    pixels = page.array
    assert pixels.ctypes.data == a4.ctypes.data
    assert pixels.base is not None and not pixels.flags.writeable
    # The page keeps the array alive, and the pixels keep the page alive.
    del a4, page
    assert len(brenvik.Page.from_array(pixels.copy()).lines()) == 45
    assert pixels[0, 0] == 255


def test_report_follows_the_boxes_layout(tmp_path, sample_page):
    page = brenvik.Page.from_file(sample_page)
    report = page.report("out/")
    assert json.loads(json.dumps(report)) == report
    assert list(report) == ["format", "version", "mode", "page", "lines"]
    assert report["format"] == "brenvik-boxes" and report["version"] == 2 and report["mode"] == "exact"
    assert report["page"] == {"path": sample_page, "width": 619, "height": 215, "orientation": "bottom-up",
                              "resolution": [5906 * 0.0254] * 2, "resolution_source": "file", "page_number": 1,
                              "page_count": 1}
    lines = page.lines().tolist()
    assert [line["rows"] for line in report["lines"]] == lines
    for i, line in enumerate(report["lines"]):
        start, end = line["rows"]
        assert list(line) == ["index", "rows", "rows_from_top", "box", "block", "file", "characters", "words"]
        assert line["index"] == i and line["block"] == 0
        assert line["rows_from_top"] == [215 - end, 215 - start]
        assert line["box"] == [0, 215 - end, 619, 215 - start]
        assert line["file"] == f"out/Line_{i}.bmp"
        assert [c["columns"] for c in line["characters"]] == page.characters(i).tolist()
        assert [c["file"] for c in line["characters"]] == [f"out/line {i}_ char{j}.bmp"
                                                           for j in range(len(line["characters"]))]
    # The files are named as written, and are exactly the files written.
    page.write_pieces(tmp_path)
    named = page.report(tmp_path)
    written = {line["file"] for line in named["lines"]} | {c["file"] for line in named["lines"]
                                                           for c in line["characters"]}
    assert written == {str(p) for p in tmp_path.iterdir()}
    # In memory, without pieces, top-down.
    top_down = brenvik.Page.from_array(page.array[::-1]).report()
    assert top_down["page"] == {"path": None, "width": 619, "height": 215, "orientation": "top-down",
                                "resolution": None, "resolution_source": "none", "page_number": 1, "page_count": 1}
    assert [line["rows"] for line in top_down["lines"]] == [line["rows_from_top"] for line in report["lines"]][::-1]
    assert all(line["file"] is None for line in top_down["lines"])


def test_report_json_is_kaltrop_s_layout(tmp_path, sample_page):
    page = brenvik.Page.from_file(sample_page)
    report = page.report("out/")
    text = brenvik.report_json(report)
    assert json.loads(text) == report
    lines = text.splitlines()
    assert lines[:5] == ["{", '  "format": "brenvik-boxes",', '  "version": 2,', '  "mode": "exact",',
                         f'  "page": {{"path": "{sample_page}", "width": 619, "height": 215, "orientation": "bottom-up", '
                         f'"resolution": [{5906 * 0.0254}, {5906 * 0.0254}], "resolution_source": "file", '
                         f'"page_number": 1, "page_count": 1}},']
    assert lines[5:14] == ['  "lines": [', "    {", '      "index": 0,', '      "rows": [22, 46],',
                           '      "rows_from_top": [169, 193],', '      "box": [0, 169, 619, 193],', '      "block": 0,',
                           '      "file": "out/Line_0.bmp",', '      "characters": [']
    assert lines[14] == ('        {"index": 0, "columns": [26, 39], "file": "out/line 0_ char0.bmp", '
                         '"rows_from_top": [175, 188]},')
    assert text.endswith('{"index": 8, "characters": [30, 32], "box": [500, 17, 529, 41]}\n      ]\n    }\n  ]\n}\n')
    empty = brenvik.Page.from_array(np.full((2, 2), 255, np.uint8)).report()
    assert brenvik.report_json(empty).endswith('"resolution_source": "none", "page_number": 1, "page_count": 1},'
                                               '\n  "lines": []\n}\n')
    # A name that is not UTF-8, and one that needs escaping.
    odd = dict(report, page=dict(report["page"], path=os.fsdecode(b"scan\xff\"\n.bmp")))
    assert '"path": "scan\ufffd\\"\\n.bmp"' in brenvik.report_json(odd)
    page.write_report(tmp_path / "boxes.json", "out/")
    assert (tmp_path / "boxes.json").read_text() == text


def test_kaltrop_boxes_gives_the_same_report(tmp_path, sample_page):
    kaltrop = kaltrop_program()
    boxes = tmp_path / "boxes.json"
    prefix = str(tmp_path / "out") + "/"
    os.mkdir(prefix)
    subprocess.run([kaltrop, "--boxes", str(boxes), sample_page, prefix], capture_output=True, timeout=60)
    expected = brenvik.Page.from_file(sample_page).report(prefix)
    assert json.loads(boxes.read_bytes()) == expected
    assert boxes.read_text() == brenvik.report_json(expected)


def skewed_two_columns(degrees):
    """Two columns of 12 lines, turned `degrees` counter-clockwise as
    displayed (by a shear of the columns), top row first."""
    level = np.full((680, 1000), 255, np.uint8)
    level[40:640, :500] = text_page(500, 600, 12, 3)
    level[40:640, 500:] = text_page(500, 600, 12, 4)
    page = np.empty_like(level)
    for x in range(level.shape[1]):
        page[:, x] = np.roll(level[:, x], -round(x * math.tan(math.radians(degrees))))
    return page


def test_robust_mode_cuts_columns_on_the_level_page(tmp_path):
    values = skewed_two_columns(1.0)
    page = brenvik.Page.from_array(values)
    cut = page.robust()
    assert cut.robust_mode and not page.robust_mode
    assert 0.85 < cut.angle < 1.15 and cut.centre == (500.0, 340.0)
    assert (cut.width, cut.height, cut.top_down) == (page.width, page.height, True)
    assert set(np.unique(cut.array)) <= {0, 255}
    blocks = cut.blocks()
    assert blocks.shape == (2, 4) and blocks[0][2] <= 500 <= blocks[1][0]
    assert cut.line_blocks().tolist() == [0] * 12 + [1] * 12
    boxes = cut.line_boxes()
    assert boxes.dtype == np.int32 and boxes.shape == (24, 4)
    for box, block in zip(boxes.tolist(), cut.line_blocks().tolist()):
        assert box[0] == blocks[block][0] and box[2] == blocks[block][2]
    # Top-down: stored rows are the boxes' rows; characters count from the box's left.
    assert cut.lines().tolist() == boxes[:, [1, 3]].tolist()
    assert all(len(cut.characters(i)) and cut.characters(i)[-1][1] <= box[2] - box[0]
               for i, box in enumerate(boxes.tolist()))
    report = cut.report()
    assert list(report) == ["format", "version", "mode", "page", "angle", "centre", "blocks", "rules", "skew", "scale",
                            "figures", "lines"]
    assert report["skew"]["stopped"] is None and report["skew"]["found"] == report["angle"]
    assert report["scale"]["from"] == "glyphs" and report["scale"]["glyph_height"] > 0
    assert report["mode"] == "robust" and report["angle"] == round(cut.angle, 6)
    assert [line["box"] for line in report["lines"]] == boxes.tolist()

    # Options leave steps out; bad ones raise the library's message.
    assert page.robust(split_columns=False).blocks().shape == (1, 4)
    assert page.robust(max_skew_degrees=0).angle == 0.0
    with pytest.raises(brenvik.Error, match="threshold 300"):
        page.robust(threshold=300)
    # An exact page: no skew, one block, no rules.
    assert (page.angle, page.centre) == (0.0, (500.0, 340.0))
    assert page.blocks().tolist() == [[0, 0, 1000, 680]] and page.rules().shape == (0, 4)


def test_kaltrop_robust_gives_the_same_pieces_and_report(tmp_path):
    kaltrop = kaltrop_program()
    path = write_page(tmp_path / "page.bmp", skewed_two_columns(-2.0)[::-1])  # bottom-up
    boxes = tmp_path / "boxes.json"
    os.mkdir(tmp_path / "k")
    subprocess.run([kaltrop, "--robust", "--boxes", str(boxes), path, str(tmp_path / "k") + "/"], timeout=60)
    cut = brenvik.Page.from_file(path).robust()
    assert -2.15 < cut.angle < -1.85
    expected = cut.report(str(tmp_path / "k") + "/")
    assert json.loads(boxes.read_bytes()) == expected
    assert boxes.read_text() == brenvik.report_json(expected)
    os.mkdir(tmp_path / "py")
    assert cut.write_pieces(tmp_path / "py") == 24
    assert files_in(tmp_path / "py") == files_in(tmp_path / "k")


def test_gaussian_filter_gives_the_exports_file(tmp_path, capfd):
    values = random_page(41, 33, 5)
    path = write_page(tmp_path / "page.bmp", values)
    assert lib.GaussianFilterVB(path.encode(), 5, 3, 1.2, str(tmp_path / "vb-").encode()) == 1
    capfd.readouterr()
    filtered = brenvik.Page.from_file(path).gaussian(5, 3, 1.2)
    filtered.write_bmp(tmp_path / "py.bmp")
    assert (tmp_path / "py.bmp").read_bytes() == (tmp_path / "vb-OutGauss.bmp").read_bytes()
    pixels = filtered.array
    assert pixels.shape == (33, 41) and set(np.unique(pixels)) <= {0, 255}
    assert np.array_equal(pixels, brenvik.Page.from_file(tmp_path / "py.bmp").array)
    assert np.array_equal(brenvik.Page.from_array(values[::-1]).gaussian(5, 3, 1.2).array, pixels[::-1])


def test_failures_raise_the_library_message(tmp_path, capfd):
    page = brenvik.Page.from_array(drawn(["#.#", "..."]))
    (tmp_path / "notes.txt").write_bytes(b"Dear reader,\n")
    cases = {
        "no.bmp': cannot open": lambda: brenvik.Page.from_file(tmp_path / "no.bmp"),
        "notes.txt': not an image of a form this build reads (BMP, PNG, JPEG, TIFF and PNM): its first bytes are "
        "those of none of them": lambda: brenvik.Page.from_file(tmp_path / "notes.txt"),
        "'bytes': not a bitmap": lambda: brenvik.Page.from_bytes(b"BM\x01\x02"),
        "'bytes': not an image of a form this build reads (": lambda: brenvik.Page.from_bytes(b""),
        "no line 1 on a page of 1 lines": lambda: page.characters(1),
        "Line_0.bmp: cannot create": lambda: page.write_pieces(tmp_path / "none"),
        "kernel width 2": lambda: page.gaussian(2, 3, 1.0),
        "cannot create": lambda: page.write_bmp(tmp_path),
        "line 4294967296 is out of range": lambda: page.characters(2**32),
    }
    for message, call in cases.items():
        with pytest.raises(brenvik.Error) as raised:
            call()
        assert message in str(raised.value) and raised.value.message == str(raised.value), message
        assert lib.brenvik_last_error() == (b"" if "out of range" in message else raised.value.message.encode())
        assert len(page.lines()) == 1 and lib.brenvik_last_error() == b""
    with pytest.raises(TypeError, match="uint8"):
        brenvik.Page.from_array(np.zeros((4, 4), dtype=np.float32))
    with pytest.raises(ValueError, match="height x width x 3"):
        brenvik.Page.from_array(np.zeros((4, 4, 4), dtype=np.uint8))
    with pytest.raises(ValueError, match="2-D"):
        brenvik.Page.from_array(np.zeros(4, dtype=np.uint8))
    with pytest.raises(TypeError):
        brenvik.Page()
    assert issubclass(brenvik.Error, Exception) and brenvik.Error.__module__ == "brenvik"
    assert os.listdir(tmp_path) == ["notes.txt"], "nothing written but the file read"
    assert capfd.readouterr() == ("", ""), "the library printed what the exceptions say"
    assert brenvik.set_messages(True) is False
    with pytest.raises(brenvik.Error):
        page.characters(1)
    assert brenvik.set_messages(False) is True
    assert capfd.readouterr().err == "no line 1 on a page of 1 lines\n"


def test_a_path_with_a_nul_byte_is_refused(tmp_path):
    write_page(tmp_path / "page.bmp", drawn(["#.#", "..."]))
    page = brenvik.Page.from_file(tmp_path / "page.bmp")
    calls = [lambda p: brenvik.Page.from_file(p), page.write_pieces, page.write_bmp,
             lambda p: page.write_pieces(os.fsencode(p))]
    for call in calls:
        with pytest.raises(ValueError, match="null byte"):
            call(str(tmp_path / "page.bmp") + "\0junk")
    assert os.listdir(tmp_path) == ["page.bmp"]


def test_threads_share_pages_and_keep_their_own_errors(tmp_path):
    pages = [text_page(320, 240, 5, seed) for seed in range(8)]
    paths = [write_page(tmp_path / f"{i}.bmp", values) for i, values in enumerate(pages)]
    shared = brenvik.Page.from_file(paths[0])
    expected = [expected_cuts(values) for values in pages]

    def work(i):
        k = i % len(pages)
        own = brenvik.Page.from_file(paths[k])
        got = cuts(own)
        want = (expected[k][0].tolist(), [c.tolist() for c in expected[k][1]])
        assert got == want and cuts(shared)[0] == expected[0][0].tolist()
        rows = [line["rows"] for line in brenvik.Page.from_array(pages[k]).report()["lines"]]
        assert [line["rows"] for line in own.report()["lines"]] == rows
        missing = tmp_path / f"missing-{i}.bmp"
        try:
            brenvik.Page.from_file(missing)
        except brenvik.Error as e:
            assert str(missing) in e.message, e.message
        return got

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(work, range(32)))
    assert len(results) == 32


def test_the_gil_is_released_while_the_library_works(tmp_path):
    """A thread's call writes a page into a FIFO, whose 64 KiB fill long
    before the page ends: the call cannot return until this thread has read
    the page out, which it can only do while the call runs. Were the GIL held
    during the call, neither could go on (the watchdog would end the test)."""
    page = brenvik.Page.from_array(random_page(600, 600, 2))
    expected = tmp_path / "page.bmp"
    page.write_bmp(expected)
    size = os.path.getsize(expected)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # there, so that the library may open it
    thread = threading.Thread(target=page.write_bmp, args=(fifo,))
    read, during = bytearray(), []
    faulthandler.dump_traceback_later(60, exit=True)
    try:
        thread.start()
        while len(read) < size:
            try:
                chunk = os.read(reader, 1 << 16)
            except BlockingIOError:
                chunk = None
            if chunk:
                read += chunk
                during.append(thread.is_alive())
    finally:
        faulthandler.cancel_dump_traceback_later()
        os.close(reader)
    thread.join()
    assert size > 4 * (1 << 16) and during[0] and during.count(True) > 1
    assert bytes(read) == expected.read_bytes()


def test_the_module_loads_the_build_s_library():
    assert brenvik.library_version == "1.4.0" == brenvik.__version__
    assert isinstance(lib, ctypes.CDLL)
    try:
        from brenvik._location import LIBRARY
    except ImportError:
        pytest.skip("an installed package: no build tree")
    if not os.environ.get("BRENVIK_LIBRARY"):
        assert brenvik._library.path == LIBRARY


def test_layouts_in_every_format(tmp_path, sample_page):
    page = brenvik.Page.from_file(sample_page)
    cut = page.robust()
    for made in (page, cut):
        glyphs = made.glyph_boxes()
        runs, firsts = made.character_runs()
        assert len(glyphs) == len(runs)
        # A glyph's columns are its character's, on the page; its rows lie within its line's.
        offsets = made.line_boxes()[:, 0] if made.robust_mode else np.zeros(len(firsts) - 1, np.int32)
        line_of = np.repeat(np.arange(len(firsts) - 1), np.diff(firsts))
        assert (glyphs[:, [0, 2]] == runs + offsets[line_of, None]).all()
        boxes = made.line_boxes()[line_of]
        assert ((glyphs[:, 1] >= boxes[:, 1]) & (glyphs[:, 3] <= boxes[:, 3]) & (glyphs[:, 1] < glyphs[:, 3])).all()
        words, word_firsts = made.word_runs()
        for i in range(len(firsts) - 1):
            held = words[word_firsts[i]:word_firsts[i + 1]]
            # A line's words cover its characters in order, without a gap.
            assert held[0, 0] == 0 and held[-1, 1] == firsts[i + 1] - firsts[i] and (held[1:, 0] == held[:-1, 1]).all()
        texts = {name: made.layout(name, "scan.bmp") for name in brenvik.LAYOUT_FORMATS}
        # PAGE XML is dated by the scan's file, so every writing gives the same bytes.
        assert texts["page"] == made.page_xml("scan.bmp")
        assert f"<Created>{time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(os.stat(sample_page).st_mtime))}<" in texts["page"]
        assert texts["alto"] == made.alto("scan.bmp") and texts["hocr"] == made.hocr("scan.bmp")
        assert texts["tsv"] == made.tsv("scan.bmp")
        assert 'imageFilename="scan.bmp"' in texts["page"] and "<fileName>scan.bmp</fileName>" in texts["alto"]
        assert texts["hocr"].count('class="ocrx_word"') == len(words) == texts["tsv"].count("\n5\t")
        made.write_layout("alto", tmp_path / "alto.xml", "scan.bmp")
        assert (tmp_path / "alto.xml").read_text(encoding="utf-8") == texts["alto"]
    assert f'image &quot;{sample_page}&quot;' in page.hocr()
    with pytest.raises(ValueError):
        page.layout("xml")
    with pytest.raises(brenvik.Error):
        page.write_layout("page", tmp_path / "missing" / "page.xml")
