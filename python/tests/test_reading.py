"""Pages of every form: each lossless form of a page gives the pieces and cuts
of the same page as a 24-bit bitmap; JPEG pages those of the pixels
libjpeg-turbo decodes; several pages in a TIFF, the Orientation tag (and
EXIF's in a JPEG), the resolution, the colour rule, and bad files. The files are written here with
PIL, libtiff's tools, netpbm and the JPEG tools."""
import os
import shutil
import struct
import subprocess
import sys
import zlib

import numpy as np
import pytest

import brenvik
from conftest import bmp_bytes, files_in, kaltrop_program, text_page

Image = pytest.importorskip("PIL.Image")
DPI = 300  # given to both sides, so that the pieces' headers agree


def tool(*command, stdout=None):
    if shutil.which(command[0]) is None:
        pytest.skip(f"{command[0]} is not installed (scripts/install-deps installs it)")
    subprocess.run(command, check=True, stdout=stdout, stderr=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def page():
    return text_page(240, 120, 3, seed=18)  # gray, top row first


def bilevel(gray):
    return np.where(gray < 128, 0, 255).astype(np.uint8)


def colour(gray):
    """Red and green unlike blue: the blue component is the page."""
    return np.stack([gray // 2 + 100, gray, gray], axis=2).astype(np.uint8)


def pieces(page_object, folder):
    os.makedirs(folder)
    page_object.write_pieces(str(folder) + "/")
    return files_in(folder), [line["characters"] for line in page_object.report()["lines"]]


def reference(tmp_path, rgb):
    """The page as a 24-bit bitmap (bottom-up), its pieces and cuts."""
    path = tmp_path / "reference.bmp"
    path.write_bytes(bmp_bytes(rgb[::-1, :, 0], bgr=np.ascontiguousarray(rgb[::-1, :, ::-1])))
    return pieces(brenvik.Page.from_file(path, dpi=DPI), tmp_path / "reference")


def write_bytes(path, data):
    path.write_bytes(data)
    return path


def save(image, path, **options):
    image.save(path, **options)
    return path


def netpbm(command, image, path, *options):
    """The image through a netpbm converter (or plain PNM) into path."""
    source = path.with_suffix(".pnm-in")
    image.save(source, format="PPM")
    with open(path, "wb") as out:
        tool(command, *options, str(source), stdout=out)
    return path


def tiff_tool(command, source, path, *options):
    tool(command, *options, str(source), str(path))
    return path


def min_is_white(path):
    """The same samples, read as 0 for white."""
    tool("tiffset", "-s", "262", "0", str(path))
    return path


def palette_image(gray):
    image = Image.fromarray(gray, "P")
    image.putpalette([v for i in range(256) for v in (i // 2 + 100, i, i)])
    return image


# Each form: how it is written from the gray page, and the page it holds
# ("gray", "colour" as colour(), "bilevel", "palette" as palette_image's colours).
FORMS = {
    "png gray": ("gray", lambda g, p: save(Image.fromarray(g, "L"), p.with_suffix(".png"))),
    "png palette": ("palette", lambda g, p: save(palette_image(g), p.with_suffix(".png"))),
    "png rgb": ("colour", lambda g, p: save(Image.fromarray(colour(g), "RGB"), p.with_suffix(".png"))),
    "png rgba": ("colour", lambda g, p: save(Image.fromarray(colour(g), "RGB").convert("RGBA"), p.with_suffix(".png"))),
    "png 16-bit": ("gray", lambda g, p: save(Image.fromarray(g.astype(np.uint16) * 257, "I;16"), p.with_suffix(".png"))),
    "png 1-bit": ("bilevel", lambda g, p: save(Image.fromarray(bilevel(g), "L").convert("1"), p.with_suffix(".png"))),
    "png interlaced": ("colour", lambda g, p: netpbm("pnmtopng", Image.fromarray(colour(g), "RGB"),
                                                     p.with_suffix(".png"), "-interlace")),
    "tiff none": ("colour", lambda g, p: save(Image.fromarray(colour(g), "RGB"), p.with_suffix(".tif"))),
    "tiff packbits": ("gray", lambda g, p: save(Image.fromarray(g, "L"), p.with_suffix(".tif"), compression="packbits")),
    "tiff lzw": ("colour", lambda g, p: save(Image.fromarray(colour(g), "RGB"), p.with_suffix(".tif"),
                                             compression="tiff_lzw")),
    "tiff deflate": ("gray", lambda g, p: save(Image.fromarray(g, "L"), p.with_suffix(".tif"),
                                               compression="tiff_adobe_deflate")),
    "tiff g3": ("bilevel", lambda g, p: save(Image.fromarray(bilevel(g), "L").convert("1"), p.with_suffix(".tif"),
                                             compression="group3")),
    "tiff g4": ("bilevel", lambda g, p: save(Image.fromarray(bilevel(g), "L").convert("1"), p.with_suffix(".tif"),
                                             compression="group4")),
    "tiff g4 min-is-white": ("bilevel", lambda g, p: netpbm("pamtotiff", Image.fromarray(bilevel(g), "L").convert("1"),
                                                            p.with_suffix(".tif"), "-g4", "-miniswhite")),
    "tiff min-is-white gray": ("gray", lambda g, p: min_is_white(save(Image.fromarray(255 - g, "L"), p.with_suffix(".tif")))),
    "tiff tiles": ("colour", lambda g, p: tiff_tool("tiffcp", save(Image.fromarray(colour(g), "RGB"), p.with_suffix(".strips.tif")),
                                                   p.with_suffix(".tif"), "-t", "-w", "32", "-l", "16", "-c", "lzw")),
    "tiff 16-bit": ("gray", lambda g, p: save(Image.fromarray(g.astype(np.uint16) * 257, "I;16"), p.with_suffix(".tif"))),
    "tiff palette": ("palette", lambda g, p: save(palette_image(g), p.with_suffix(".tif"))),
    "pnm p1": ("bilevel", lambda g, p: netpbm("pnmtoplainpnm", Image.fromarray(bilevel(g), "L").convert("1"),
                                              p.with_suffix(".pbm"))),
    "pnm p2": ("gray", lambda g, p: netpbm("pnmtoplainpnm", Image.fromarray(g, "L"), p.with_suffix(".pgm"))),
    "pnm p3": ("colour", lambda g, p: netpbm("pnmtoplainpnm", Image.fromarray(colour(g), "RGB"), p.with_suffix(".ppm"))),
    "pnm p4": ("bilevel", lambda g, p: save(Image.fromarray(bilevel(g), "L").convert("1"), p.with_suffix(".pbm"))),
    "pnm p5": ("gray", lambda g, p: save(Image.fromarray(g, "L"), p.with_suffix(".pgm"))),
    "pnm p5 16-bit": ("gray", lambda g, p: write_bytes(p.with_suffix(".pgm"), b"P5 %d %d 65535\n" % g.shape[::-1] + (g.astype(">u2") * 257).tobytes())),
    "pnm p6": ("colour", lambda g, p: save(Image.fromarray(colour(g), "RGB"), p.with_suffix(".ppm"))),
}


def held(kind, gray):
    """The RGB page a form of `kind` holds."""
    if kind == "bilevel":
        gray = bilevel(gray)
    if kind == "colour":
        return colour(gray)
    if kind == "palette":
        return np.stack([gray // 2 + 100, gray, gray], axis=2).astype(np.uint8)
    return np.repeat(gray[:, :, None], 3, axis=2)


@pytest.mark.parametrize("form", FORMS)
def test_a_lossless_form_gives_the_pieces_of_the_bitmap(form, page, tmp_path):
    kind, write = FORMS[form]
    path = write(page, tmp_path / "page")
    expected = reference(tmp_path, held(kind, page))
    with open(path, "rb") as f:
        data = f.read()
    assert pieces(brenvik.Page.from_file(path, dpi=DPI), tmp_path / "file") == expected
    assert pieces(brenvik.Page.from_bytes(data, dpi=DPI), tmp_path / "bytes") == expected


@pytest.mark.parametrize("mode", ["L", "CMYK"], ids=["gray", "cmyk read through RGBA"])
@pytest.mark.parametrize("orientation", range(1, 9))
def test_the_orientation_tag_turns_the_page_as_displayed(orientation, mode, page, tmp_path):
    stored = {1: page, 2: page[:, ::-1], 3: page[::-1, ::-1], 4: page[::-1, :], 5: page.T,
              6: page[:, ::-1].T, 7: page[::-1, ::-1].T, 8: page[::-1, :].T}[orientation]
    # Gray as CMYK: no black, cyan 255 - gray; read back R = 255 - C.
    image = Image.fromarray(np.ascontiguousarray(stored), "L").convert(mode)
    path = save(image, tmp_path / "turned.tif")
    tool("tiffset", "-s", "274", str(orientation), str(path))
    assert pieces(brenvik.Page.from_file(path, dpi=DPI), tmp_path / "read") == reference(tmp_path, held("gray", page))


def displayed_array(read):
    """A page's pixels as displayed, top row first."""
    return read.array if read.top_down else read.array[::-1]


@pytest.mark.parametrize("orientation", range(1, 9))
def test_the_exif_orientation_turns_a_jpeg_page_as_displayed(orientation, page, tmp_path):
    """The same compressed pixels with and without the tag: the tagged page is the plain one turned."""
    image = Image.fromarray(page, "L")
    plain = save(image, tmp_path / "plain.jpg", quality=90)
    exif = Image.Exif()
    exif[0x0112] = orientation
    tagged = save(image, tmp_path / "tagged.jpg", quality=90, exif=exif.tobytes())
    s = displayed_array(brenvik.Page.from_file(plain))
    expected = {1: s, 2: s[:, ::-1], 3: s[::-1, ::-1], 4: s[::-1, :], 5: s.T, 6: s.T[:, ::-1],
                7: s.T[::-1, ::-1], 8: s.T[::-1, :]}[orientation]
    assert np.array_equal(displayed_array(brenvik.Page.from_file(tagged)), expected)
    assert np.array_equal(displayed_array(brenvik.Page.from_bytes(tagged.read_bytes())), expected)


@pytest.mark.parametrize("options", [[], ["-progressive"], ["-grayscale"]], ids=["baseline", "progressive", "gray"])
def test_jpeg_pages_give_the_pieces_of_the_decoded_pixels(options, page, tmp_path):
    source = save(Image.fromarray(colour(page), "RGB"), tmp_path / "page.ppm")
    jpeg = tmp_path / "page.jpg"
    with open(jpeg, "wb") as out:
        tool("cjpeg", "-quality", "90", *options, str(source), stdout=out)
    decoded = tmp_path / "decoded.pnm"
    with open(decoded, "wb") as out:
        tool("djpeg", "-pnm", str(jpeg), stdout=out)
    expected = pieces(brenvik.Page.from_file(decoded, dpi=DPI), tmp_path / "decoded")
    assert pieces(brenvik.Page.from_file(jpeg, dpi=DPI), tmp_path / "jpeg") == expected


@pytest.fixture
def three_pages(page, tmp_path):
    singles = []
    for i in range(3):
        path = tmp_path / f"single{i}.tif"
        save(Image.fromarray(bilevel(np.roll(page, 20 * i, axis=1)), "L").convert("1"), path, compression="group4")
        singles.append(str(path))
    multi = tmp_path / "multi.tif"
    tool("tiffcp", *singles, str(multi))
    return singles, str(multi)


def test_every_page_of_a_multi_page_tiff_is_read(three_pages, tmp_path):
    singles, multi = three_pages
    assert brenvik.page_count(multi) == 3 and brenvik.page_count(open(multi, "rb").read()) == 3
    assert brenvik.page_count(singles[0]) == 1
    for i, single in enumerate(singles):
        page = brenvik.Page.from_file(multi, page=i, dpi=DPI)
        assert page.page_number == (i, 3)
        assert pieces(page, tmp_path / f"multi{i}") == pieces(brenvik.Page.from_file(single, dpi=DPI),
                                                              tmp_path / f"single{i}")
    with pytest.raises(brenvik.Error, match=r"'.*multi.tif': there is no page 4: the file holds 3 pages"):
        brenvik.Page.from_file(multi, page=3)


def test_kaltrop_cuts_each_page_into_a_folder_or_asks_which(three_pages, tmp_path):
    kaltrop = kaltrop_program()
    singles, multi = three_pages
    single = subprocess.run([kaltrop, multi, str(tmp_path / "x")], capture_output=True, text=True)
    assert single.returncode == 2
    assert f"'{multi}' holds 3 pages: choose one with --page N (1 to 3), or cut them all with --out DIR" in single.stderr
    assert not list(tmp_path.glob("x*"))
    chosen = subprocess.run([kaltrop, "--page", "2", "--boxes", "-", "--no-pieces", multi], capture_output=True,
                            text=True)
    assert chosen.returncode >= 0 and '"page_number": 2, "page_count": 3' in chosen.stdout
    batch = subprocess.run([kaltrop, "--out", str(tmp_path / "out"), "--boxes", multi, singles[0]], capture_output=True)
    assert batch.returncode == 0
    folders = sorted(p.name for p in (tmp_path / "out" / "multi").iterdir())
    assert folders == ["1", "2", "3"]
    own = files_in(tmp_path / "out" / "single0")
    first = files_in(tmp_path / "out" / "multi" / "1")
    assert {k: v for k, v in own.items() if k != "boxes.json"} == {k: v for k, v in first.items() if k != "boxes.json"}
    # Python's batch writes the same folders and files.
    ours = tmp_path / "ours"
    python = subprocess.run([sys.executable, "-m", "brenvik.batch", "--jobs", "1", "--out", str(ours), "--boxes", multi,
                             singles[0]], capture_output=True, text=True)
    assert python.returncode == 0, python.stderr
    assert files_in(ours) == {name: data.replace(str(tmp_path / "out").encode(), str(ours).encode())
                              for name, data in files_in(tmp_path / "out").items()}


@pytest.mark.parametrize("form, expected", [
    ("png", (300.0, 150.0)), ("tiff", (300.0, 150.0)), ("jpeg", (300.0, 150.0)), ("bmp", (300.0, 150.0)),
    ("pnm", None)])
def test_the_resolution_is_read_from_the_file_or_given(form, expected, page, tmp_path):
    image = Image.fromarray(page, "L")
    path = tmp_path / f"page.{form}"
    if form == "bmp":
        path.write_bytes(bmp_bytes(page[::-1]))
        data = bytearray(path.read_bytes())
        data[38:46] = struct.pack("<ii", 11811, 5906)  # pixels per metre
        path.write_bytes(bytes(data))
    else:
        image.save(path, format={"pnm": "PPM"}.get(form, form.upper()), dpi=(300, 150))
    read = brenvik.Page.from_file(path)
    if expected is None:
        assert read.resolution is None and read.resolution_source == "none"
    else:
        assert read.resolution == pytest.approx(expected, abs=0.02) and read.resolution_source == "file"
    given = brenvik.Page.from_file(path, dpi=96)
    assert given.resolution == (96.0, 96.0) and given.resolution_source == "option"
    assert given.report()["page"]["resolution_source"] == "option"


def test_colour_exact_takes_blue_robust_takes_luminance(tmp_path):
    # Black text under a yellow highlighter, dark blue text, on white.
    gray = text_page(400, 160, 4, seed=7)
    rgb = np.repeat(gray[:, :, None], 3, axis=2)
    ink = gray == 0
    highlight = np.zeros_like(ink)
    highlight[10:60, :] = True  # the first line's band
    rgb[highlight & ~ink] = (255, 240, 0)
    blue_rows = slice(80, 160)
    rgb[blue_rows][ink[blue_rows]] = (20, 20, 110)
    path = save(Image.fromarray(rgb, "RGB"), tmp_path / "marked.png")
    page = brenvik.Page.from_file(path)
    blue = brenvik.Page.from_array(np.ascontiguousarray(rgb[::-1, :, 2]), top_down=False)
    assert page.lines().tolist() == blue.lines().tolist()  # exact: the blue component
    luminance = ((299 * rgb[..., 0].astype(np.int32) + 587 * rgb[..., 1] + 114 * rgb[..., 2] + 500) // 1000)
    lum = brenvik.Page.from_array(np.ascontiguousarray(luminance[::-1].astype(np.uint8)), top_down=False)
    assert page.robust().report()["lines"] == lum.robust().report()["lines"]
    assert page.robust().lines().tolist() != blue.robust().lines().tolist()
    # A 24-bit bitmap of the same page: the same rule.
    bmp = tmp_path / "marked.bmp"
    bmp.write_bytes(bmp_bytes(rgb[::-1, :, 2], bgr=np.ascontiguousarray(rgb[::-1, :, ::-1])))
    assert brenvik.Page.from_file(bmp).robust().report()["lines"] == page.robust().report()["lines"]
    assert brenvik.Page.from_file(bmp).lines().tolist() == blue.lines().tolist()


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def bomb_png():
    header = struct.pack(">IIBBBBB", 100000, 100000, 1, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(b"\0" * 100000)) + png_chunk(b"IEND", b""))


def bomb_tiff():
    """A Group 4 TIFF of 100,000 x 100,000 pixels in a few bytes."""
    entries = [(256, 4, 1, 100000), (257, 4, 1, 100000), (258, 3, 1, 1), (259, 3, 1, 4), (262, 3, 1, 0),
               (273, 4, 1, 8), (277, 3, 1, 1), (278, 4, 1, 100000), (279, 4, 1, 4)]
    ifd = struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", *e) for e in entries) + b"\0\0\0\0"
    return b"II*\0" + struct.pack("<I", 12) + b"\0\0\0\0" + ifd


def spoilt(page, tmp_path):
    image = Image.fromarray(page, "L")
    png = tmp_path / "p.png"
    image.save(png)
    good_png = png.read_bytes()
    jpg = tmp_path / "p.jpg"
    image.save(jpg)
    tif = tmp_path / "p.tif"
    image.save(tif, compression="tiff_lzw")
    good_tif = tif.read_bytes()
    crc = bytearray(good_png)
    crc[29] ^= 0xFF  # inside IHDR's CRC
    odd = bytearray(good_tif)
    at = odd.find(struct.pack("<HHIH", 259, 3, 1, 5))  # compression: LZW
    odd[at + 8:at + 10] = struct.pack("<H", 50999)
    return {
        "truncated png": (good_png[:len(good_png) // 2], "PNG: "),
        "png crc": (bytes(crc), "PNG: IHDR: CRC error"),
        "truncated jpeg": (jpg.read_bytes()[:400], "JPEG: "),
        "truncated tiff": (good_tif[:len(good_tif) // 3], "TIFF: "),
        "tiff compression": (bytes(odd), "TIFF: unsupported compression 50999"),
        "png bomb": (bomb_png(), "exceeds the limit of 600000000 pixels"),
        "tiff bomb": (bomb_tiff(), "exceeds the limit of 600000000 pixels"),
        "pgm bomb": (b"P5 100000 100000 255\n\0\0\0", "exceeds the limit of 600000000 pixels"),
        "truncated pgm": (b"P5 10 10 255\n" + b"\0" * 50, "truncated: the pixels take 100 bytes, the file holds 50"),
    }


def test_bad_files_get_a_clear_message_and_nothing_written(page, tmp_path):
    kaltrop = os.environ.get("KALTROP")
    for label, (data, message) in spoilt(page, tmp_path).items():
        path = tmp_path / f"bad-{label.replace(' ', '-')}"
        path.write_bytes(data)
        with pytest.raises(brenvik.Error) as raised:
            brenvik.Page.from_file(path)
        assert str(raised.value).startswith(f"'{path}': ") and message in str(raised.value), label
        with pytest.raises(brenvik.Error, match="^'bytes': "):
            brenvik.Page.from_bytes(data)
        if kaltrop:
            out = tmp_path / f"out-{label.replace(' ', '-')}"
            run = subprocess.run([kaltrop, "--boxes", str(out) + ".json", str(path), str(out) + "/"],
                                 capture_output=True, text=True, timeout=60)
            assert run.returncode == 255 and run.stderr == f"kaltrop: {raised.value}\n", label
            assert not list(tmp_path.glob(f"out-{label.replace(' ', '-')}*")), label


def test_the_pixel_limit_is_an_option(page, tmp_path):
    path = save(Image.fromarray(page, "L"), tmp_path / "p.png")
    with pytest.raises(brenvik.Error, match=r"the page of 240 x 120 pixels \(28800\) exceeds the limit of 1000 pixels"):
        brenvik.Page.from_file(path, max_pixels=1000)
    assert brenvik.Page.from_file(path, max_pixels=28800).width == 240
    assert brenvik.Page.from_file(path, max_pixels=0).width == 240
