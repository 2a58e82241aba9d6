"""Refusals and partial pictures: the library's reason, carried by dibio.Error."""
import pathlib

import numpy
import pytest
from PIL import Image

import dibio
from conftest import fixture


def cut(name, keep):
    data = pathlib.Path(fixture(name)).read_bytes()
    return data[:keep] if keep >= 0 else data[:len(data) + keep]


# source, reason, words the library's text holds
REFUSALS = [
    (b"hello, not a picture\n", dibio.Reason.NOT_THIS_FORMAT, "not a GIF, PCX or TIFF"),
    (lambda: cut("tiff/rgb-lzw.tif", 6), dibio.Reason.TRUNCATED, ""),
    (lambda: cut("gif/im-noise-256.gif", 10), dibio.Reason.TRUNCATED, ""),
    (fixture("tiff/refused/rgb-zstd.tif"), dibio.Reason.COMPRESSION_NOT_READ, "50000"),
    (fixture("tiff/refused/grey-float.tif"), dibio.Reason.LAYOUT_NOT_READ, "floating-point"),
    (b"\x0a\x05\x01\x08" + bytes(124), dibio.Reason.LAYOUT_NOT_READ, "PCX"),  # a header of no planes
]


@pytest.mark.parametrize("source, reason, words", REFUSALS)
def test_refusals_carry_the_library_reason(source, reason, words):
    source = source() if callable(source) else source
    with pytest.raises(dibio.Error) as refusal:
        dibio.open(source)
    error = refusal.value
    assert error.reason == reason, str(error)
    assert error.text and error.text in str(error)
    assert words in error.text
    assert error.picture is None


@pytest.mark.parametrize("name", ["made.tif", "gif/im-noise-256.gif", "pcx/im-8bit.pcx"])
def test_data_that_end_early_are_an_error_unless_partial_is_asked_for(name, tmp_path):
    if name == "made.tif":
        # Pillow writes an uncompressed file's directory before its strips,
        # so a cut leaves the directory whole.
        gradient = numpy.arange(64 * 48, dtype=numpy.uint32).reshape(48, 64) * 7 % 251
        Image.fromarray(gradient.astype(numpy.uint8)).save(tmp_path / name)
        name = str(tmp_path / name)
    whole = dibio.open(fixture(name))
    data = pathlib.Path(fixture(name)).read_bytes()
    if name.endswith(".pcx"):
        # The header, half the image data and the 256-colour trailer.
        body = data[128:-769]
        data = data[:128] + body[:len(body) // 2] + data[-769:]
    else:
        data = data[:len(data) * 2 // 3]
    with pytest.raises(dibio.Error) as refusal:
        dibio.open(data)
    assert refusal.value.reason == dibio.Reason.ENDS_EARLY
    assert "ends early" in refusal.value.text
    partial = refusal.value.picture
    assert partial.size == whole.size and partial.info["ends_early"] == refusal.value.text
    again = dibio.open(data, partial=True)
    assert again.dib == partial.dib
    # The rows that were there are the file's (a GIF cut short comes as its
    # RGBA frame).
    def top(picture):
        return numpy.asarray(picture.to_pil().convert("RGB"))[:3]
    numpy.testing.assert_array_equal(top(partial), top(whole))

