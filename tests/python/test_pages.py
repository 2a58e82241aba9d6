"""Pages of a TIFF and frames of a GIF against Pillow's ImageSequence."""
import numpy
import pytest
from PIL import Image, ImageSequence

import dibio
from conftest import fixture


def test_pages_of_a_tiff_match_pillow(made):
    path = str(made / "pages.tif")
    with Image.open(path) as peer:
        frames = [frame.copy() for frame in ImageSequence.Iterator(peer)]
    assert len(frames) == 3
    for page, frame in enumerate(frames):
        picture = dibio.open(path, page=page)
        assert picture.info["pages"] == 3 and picture.n_frames == 3 and picture.info["page"] == page
        assert picture.size == frame.size
        assert picture.info["dpi"] == frame.info["dpi"]
        numpy.testing.assert_array_equal(numpy.asarray(picture.to_pil().convert("RGB")),
                                         numpy.asarray(frame.convert("RGB")))
    with pytest.raises(dibio.Error) as refusal:
        dibio.open(path, page=3)
    assert refusal.value.reason == dibio.Reason.NO_SUCH_PAGE


def test_frames_of_a_gif_match_pillow(made):
    path = str(made / "frames.gif")
    with Image.open(path) as peer:
        frames = [frame.convert("RGBA") for frame in ImageSequence.Iterator(peer)]
    assert len(frames) == 5
    for index, frame in enumerate(frames):
        picture = dibio.open(path, page=index)
        assert picture.mode == "RGBA" and picture.info["frames"] == 5
        numpy.testing.assert_array_equal(picture.to_numpy(), numpy.asarray(frame), "frame %d" % index)
    with pytest.raises(dibio.Error) as refusal:
        dibio.open(path, page=5)
    assert refusal.value.reason == dibio.Reason.NO_SUCH_PAGE


def test_a_pcx_file_has_one_page():
    assert dibio.open(fixture("pcx/im-8bit.pcx")).info["pages"] == 1
    with pytest.raises(dibio.Error) as refusal:
        dibio.open(fixture("pcx/im-8bit.pcx"), page=1)
    assert refusal.value.reason == dibio.Reason.NO_SUCH_PAGE



def test_a_still_gif_keeps_its_palette_unless_something_is_transparent(made):
    assert dibio.open(fixture("gif/im-noise-256.gif")).mode == "P"
    transparent = dibio.open(fixture("gif/gs-transparent.gif"))
    assert transparent.mode == "RGBA" and transparent.to_numpy()[:, :, 3].min() == 0
    # Every frame of an animation is shown, the first too.
    assert dibio.open(str(made / "frames.gif")).mode == "RGBA"
