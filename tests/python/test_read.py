"""dibio.open against Pillow's decode of the same files."""
import glob
import io
import os
import pathlib

import numpy
import pytest
from PIL import Image, ImageSequence

import dibio
from conftest import FIXTURES, fixture

# Fixtures whose picture Pillow does not give, and why; every other fixture
# of tests/fixtures/{tiff,gif,pcx} is compared.
NOT_COMPARED = {
    "tiff/grey12-lzw-mm.tif": "Pillow does not read big-endian 12-bit TIFF",
    "pcx/nb-packed4.pcx": "Pillow does not read packed 4-bit PCX",
    "pcx/nb-1bit-colours.pcx": "Pillow shows 1-bit PCX in black and white whatever the header palette says",
    "pcx/nb-3planes.pcx": "Pillow does not read three planes of 1 bit",
    "pcx/nb-packed2.pcx": "Pillow does not read packed 2-bit PCX",
}
# Pillow has no mode for 16-bit RGB: it gives the high byte of each sample.
SIXTEEN_BIT_RGB = {"tiff/rgb16.tif", "tiff/rgb16-lzw-predictor-mm.tif", "tiff/rgb16-planes-lzw-mm.tif"}


def compared_fixtures():
    names = []
    for folder in ("tiff", "gif", "pcx"):
        names += sorted(os.path.relpath(p, FIXTURES) for p in glob.glob(os.path.join(FIXTURES, folder, "*.*"))
                        if not p.endswith(".sh"))
    assert len(names) > 60, "the fixtures folder is missing or nearly empty: %s" % FIXTURES
    return [n for n in names if n not in NOT_COMPARED]


def pillow_mode(mode):
    # 16-bit words come little-endian; grey with alpha comes as RGBA.
    return {"I;16B": "I;16", "I;16L": "I;16", "LA": "RGBA"}.get(mode, mode)


@pytest.mark.parametrize("name", compared_fixtures())
def test_fixture_matches_pillow(name):
    picture = dibio.open(fixture(name))
    with Image.open(fixture(name)) as peer:
        peer.load()
        assert picture.size == peer.size
        if name in SIXTEEN_BIT_RGB:
            assert picture.mode == "RGB;16"
            numpy.testing.assert_array_equal(picture.to_numpy() >> 8, numpy.asarray(peer.convert("RGB")))
            return
        image = picture.to_pil()
        numpy.testing.assert_array_equal(picture.to_numpy(), numpy.asarray(image))
        if picture.mode == "I;16":
            assert pillow_mode(peer.mode) == "I;16"
            numpy.testing.assert_array_equal(picture.to_numpy(), numpy.asarray(peer).astype(numpy.uint16))
            return
        # Palette and grey pictures may take either form ("P" with grey
        # entries, "L"): what counts is the colours they show.
        if picture.mode not in ("P", "L") and peer.mode not in ("P", "L"):
            assert picture.mode == pillow_mode(peer.mode)
        numpy.testing.assert_array_equal(numpy.asarray(image.convert("RGBA")), numpy.asarray(peer.convert("RGBA")))


@pytest.mark.parametrize("kind", ["str", "path", "bytes", "bytearray", "memoryview", "BytesIO", "file"])
def test_every_kind_of_source_gives_the_same_picture(kind, tmp_path):
    name = fixture("tiff/rgb-lzw.tif")
    data = pathlib.Path(name).read_bytes()
    expected = dibio.open(name)
    if kind == "str":
        source = name
    elif kind == "path":
        source = pathlib.Path(name)
    elif kind == "bytes":
        source = data
    elif kind == "bytearray":
        source = bytearray(data)
    elif kind == "memoryview":
        source = memoryview(b"junk" + data)[4:]
    elif kind == "BytesIO":
        source = io.BytesIO(b"junk" + data)
        source.seek(4)  # read from the object's position
    else:
        (tmp_path / "prefixed").write_bytes(b"junk" + data)
        source = (tmp_path / "prefixed").open("rb")
        source.seek(4)
    picture = dibio.open(source)
    assert picture.dib == expected.dib
    assert picture.info == expected.info


def test_one_source_of_each_format_from_bytes():
    for name in ("gif/im-noise-256.gif", "pcx/pil-24bit.pcx", "tiff/palette8-lzw-rows1.tif"):
        assert dibio.open(pathlib.Path(fixture(name)).read_bytes()).dib == dibio.open(fixture(name)).dib


def test_wrong_arguments(tmp_path):
    with pytest.raises(FileNotFoundError):
        dibio.open(tmp_path / "missing.tif")
    with pytest.raises(TypeError):
        dibio.open(42)
    with pytest.raises(TypeError):
        dibio.open(io.StringIO("text"))
    for page in (-1, 1.0, True):
        with pytest.raises(ValueError):
            dibio.open(fixture("tiff/grey8.tif"), page=page)

