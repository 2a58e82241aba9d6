"""dibio.save_tiff: pictures, numpy arrays and Pillow images written and read
back, by dibio and by Pillow."""
import os
import stat

import numpy
import pytest
from PIL import Image

import dibio
from conftest import fixture

# One picture of each form the library reads, by file.
FORMS = ["tiff/bilevel.tif", "tiff/grey4.tif", "tiff/palette4.tif", "tiff/palette8.tif", "tiff/grey8.tif",
         "tiff/rgb-lzw.tif", "tiff/rgba.tif", "tiff/grey12.tif", "tiff/grey16.tif", "tiff/rgb16.tif", "pcx/pil-1bit.pcx",
         "gif/im-noise-16.gif", "gif/gs-transparent.gif"]
COMPRESSIONS = ["none", "lzw", "packbits", "deflate"]


@pytest.mark.parametrize("compression", COMPRESSIONS)
@pytest.mark.parametrize("name", FORMS)
def test_pictures_read_back_unchanged(name, compression, tmp_path):
    picture = dibio.open(fixture(name))
    out = tmp_path / "out.tif"
    dibio.save_tiff(out, picture, compression)
    again = dibio.open(out)
    assert (again.size, again.mode, again.palette) == (picture.size, picture.mode, picture.palette)
    numpy.testing.assert_array_equal(again.to_numpy(), picture.to_numpy())
    assert os.listdir(tmp_path) == ["out.tif"]
    if picture.bits in (12, 48):
        return  # Pillow reads neither as stored
    with Image.open(out) as peer:
        assert peer.info["compression"] == {"none": "raw", "lzw": "tiff_lzw", "packbits": "packbits",
                                          "deflate": "tiff_adobe_deflate"}[compression]
        expected = picture.to_pil()
        if picture.mode == "I;16":
            numpy.testing.assert_array_equal(numpy.asarray(peer), picture.to_numpy())
        else:
            seen = peer if peer.mode == "RGBX" else peer.convert("RGBA")  # the unspecified fourth sample
            numpy.testing.assert_array_equal(numpy.asarray(seen), numpy.asarray(expected.convert("RGBA")))


def gradient(height, width, samples, dtype):
    top = numpy.iinfo(dtype).max
    y, x, s = numpy.mgrid[0:height, 0:width, 0:samples]
    values = (x * 37 + y * 101 + s * 59) * 97 % (top + 1)
    return values.astype(dtype).reshape((height, width) if samples == 1 else (height, width, samples))


# numpy arrays of each form save_tiff takes, and the mode they read back as.
ARRAYS = [
    (gradient(5, 13, 1, numpy.uint8) > 100, "1"),
    (gradient(5, 13, 1, numpy.uint8), "L"),
    (gradient(5, 13, 3, numpy.uint8), "RGB"),
    (gradient(5, 13, 4, numpy.uint8), "RGBA"),
    (gradient(5, 13, 1, numpy.uint16), "I;16"),
    (gradient(5, 13, 3, numpy.uint16), "RGB;16"),
]


@pytest.mark.parametrize("array, mode", ARRAYS, ids=[mode for _, mode in ARRAYS])
def test_arrays_read_back_unchanged(array, mode, tmp_path):
    dibio.save_tiff(tmp_path / "out.tif", array, "lzw")
    picture = dibio.open(tmp_path / "out.tif")
    assert picture.mode == mode
    numpy.testing.assert_array_equal(picture.to_numpy(), array)
    # A view that is not contiguous (every other column) is taken too.
    dibio.save_tiff(tmp_path / "strided.tif", array[:, ::2], "none")
    numpy.testing.assert_array_equal(dibio.open(tmp_path / "strided.tif").to_numpy(), array[:, ::2])


def test_pillow_images_read_back_unchanged(tmp_path):
    rgb = Image.fromarray(gradient(7, 9, 3, numpy.uint8))
    images = {
        "1": rgb.convert("1"), "L": rgb.convert("L"), "P": rgb.convert("P", palette=Image.ADAPTIVE, colors=12),
        "RGB": rgb, "RGBA": rgb.convert("RGBA"), "I;16": Image.fromarray(gradient(7, 9, 1, numpy.uint16)),
    }
    images["L"].info["dpi"] = (0, 0)  # what some files say: no resolution, not a refusal
    for mode, image in images.items():
        dibio.save_tiff(tmp_path / "out.tif", image)
        picture = dibio.open(tmp_path / "out.tif")
        assert picture.mode == mode
        numpy.testing.assert_array_equal(picture.to_numpy(), numpy.asarray(image))
        if mode == "P":
            assert picture.palette[:12] == [tuple(image.getpalette()[i:i + 3]) for i in range(0, 36, 3)]


def test_what_is_not_written_is_refused_and_leaves_nothing(tmp_path):
    out = tmp_path / "out.tif"
    refused = [
        (Image.new("CMYK", (3, 3)), ValueError),
        (Image.new("F", (3, 3)), ValueError),
        (numpy.zeros((3, 3), numpy.float32), ValueError),
        (numpy.zeros((3, 3, 2), numpy.uint8), ValueError),
        ("picture.tif", TypeError),
    ]
    for image, error in refused:
        with pytest.raises(error):
            dibio.save_tiff(out, image)
    with pytest.raises(ValueError):
        dibio.save_tiff(out, numpy.zeros((3, 3), numpy.uint8), "zip")
    # Resolutions the header cannot hold, rather than cut to fit it.
    for dpi in ((0, 72), (72, -1), (1e9, 72)):
        with pytest.raises(ValueError):
            dibio.save_tiff(out, numpy.zeros((3, 3), numpy.uint8), dpi=dpi)
    # The library's own refusal: rows above 16384 bytes.
    with pytest.raises(dibio.Error) as refusal:
        dibio.save_tiff(out, numpy.zeros((2, 20000), numpy.uint8))
    assert refusal.value.text
    assert os.listdir(tmp_path) == []


def test_an_existing_file_is_replaced_whole_with_the_usual_permissions(tmp_path):
    out = tmp_path / "out.tif"
    out.write_bytes(b"an older file")
    mask = os.umask(0o027)
    try:
        dibio.save_tiff(out, dibio.open(fixture("tiff/grey8.tif")))
    finally:
        os.umask(mask)
    assert dibio.open(out).size == (37, 23)
    assert stat.S_IMODE(out.stat().st_mode) == 0o640
    assert os.listdir(tmp_path) == ["out.tif"]


def test_resolution_is_kept(tmp_path):
    out = tmp_path / "out.tif"
    dibio.save_tiff(out, numpy.zeros((3, 3), numpy.uint8), dpi=(300, 150))
    with Image.open(out) as peer:
        assert peer.info["dpi"] == (300.0, 150.0)
    assert dibio.open(out).info["dpi"] == (300.0, 150.0)
    image = Image.new("L", (3, 3))
    image.info["dpi"] = (72, 72)
    dibio.save_tiff(out, image)
    assert dibio.open(out).to_pil().info["dpi"] == (72.0, 72.0)
    # A picture without a resolution is written at 96 dpi, as the library always has.
    dibio.save_tiff(out, numpy.zeros((3, 3), numpy.uint8))
    with Image.open(out) as peer:
        assert peer.info["dpi"] == (96.0, 96.0)
    # A file's resolution goes with its picture.
    dibio.save_tiff(out, dibio.open(fixture("tiff/grey8.tif")), dpi=(200, 200))
    dibio.save_tiff(tmp_path / "again.tif", dibio.open(out))
    assert dibio.open(tmp_path / "again.tif").info["dpi"] == (200.0, 200.0)


def test_alpha_and_deflate_as_pillow_reads_them(tmp_path):
    rgb = Image.fromarray(gradient(7, 9, 3, numpy.uint8))
    transparent = rgb.convert("P", palette=Image.ADAPTIVE, colors=8)
    transparent.info["transparency"] = 3
    cases = [  # what is written, the Pillow image it must read as
        (gradient(5, 13, 4, numpy.uint8), Image.fromarray(gradient(5, 13, 4, numpy.uint8))),
        (rgb.convert("LA"), rgb.convert("LA")),
        (transparent, transparent),
        (dibio.open(fixture("gif/gs-transparent.gif")), Image.open(fixture("gif/gs-transparent.gif"))),
        (dibio.open(fixture("tiff/palette8.tif")), Image.open(fixture("tiff/palette8.tif"))),
        (dibio.open(fixture("tiff/rgb-lzw.tif")), Image.open(fixture("tiff/rgb-lzw.tif"))),
    ]
    for image, expected in cases:
        for compression in ("lzw", "deflate"):
            dibio.save_tiff(tmp_path / "out.tif", image, compression)
            numpy.testing.assert_array_equal(numpy.asarray(dibio.open(tmp_path / "out.tif").to_pil().convert("RGBA")),
                                             numpy.asarray(expected.convert("RGBA")))
            with Image.open(tmp_path / "out.tif") as peer:
                assert peer.info["compression"] == {"lzw": "tiff_lzw", "deflate": "tiff_adobe_deflate"}[compression]
                # The library marks a fourth sample unspecified (ExtraSamples
                # 0): Pillow gives it as the X of RGBX, the alpha's bytes.
                seen = peer if peer.mode == "RGBX" else peer.convert("RGBA")
                numpy.testing.assert_array_equal(numpy.asarray(seen), numpy.asarray(expected.convert("RGBA")))
