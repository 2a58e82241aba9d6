"""Shared by the package's tests: the fixtures folder, and pictures made at
test time by the tools that write the cases no committed fixture holds."""
import os
import shutil
import subprocess

import pytest

CHECKOUT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURES = os.path.join(CHECKOUT, "tests", "fixtures")


def fixture(name):
    return os.path.join(FIXTURES, name)


def run(*command, cwd=None):
    # A tool the test needs and does not find fails it (install-test-deps.sh installs them).
    assert shutil.which(command[0]), "%s is not installed: scripts/install-test-deps.sh installs it" % command[0]
    subprocess.run(command, check=True, cwd=cwd, capture_output=True)


@pytest.fixture(scope="session")
def made(tmp_path_factory):
    """A 3-page TIFF (ImageMagick pages put together by tiffcp: an RGB, a
    palette and a grey page of different sizes, each with its own resolution) and a 5-frame GIF
    (ImageMagick frames put together by gifsicle: a transparent colour, and
    the disposals none, background and previous)."""
    folder = tmp_path_factory.mktemp("made")
    pages = []
    for name, size, source, kind, dpi in [("p0", "40x30", "gradient:red-blue", "TrueColor", "300"),
                                          ("p1", "20x10", "gradient:yellow-purple", "Palette", "72"),
                                          ("p2", "17x33", "gradient:", "Grayscale", "150")]:
        colours = ["-colors", "16"] if kind == "Palette" else []
        run("convert", "-size", size, source, *colours, "-type", kind, "-depth", "8",
            "-units", "PixelsPerInch", "-density", dpi, str(folder / (name + ".tif")))
        pages.append(str(folder / (name + ".tif")))
    run("tiffcp", "-c", "lzw", *pages, str(folder / "pages.tif"))
    frames = []
    for i, (colour, geometry) in enumerate([("red", "24x24+0+0"), ("lime", "10x10+4+4"), ("blue", "12x6+10+14"),
                                            ("yellow", "8x16+14+2"), ("magenta", "24x4+0+20")]):
        frame = folder / ("f%d.gif" % i)
        size = geometry.split("+")[0]
        # A square of each frame is transparent: what lies below shows through.
        run("convert", "-size", size, "xc:" + colour, "-fill", "white", "-draw", "rectangle 2,2 5,5",
            "-transparent", "white", str(frame))
        frames.append((frame, geometry))
    disposals = ["none", "background", "previous", "none", "background"]
    arguments = ["gifsicle", "--no-warnings", "--logical-screen", "24x24", "--loopcount"]
    for (frame, geometry), disposal in zip(frames, disposals):
        _, x, y = geometry.split("+")
        arguments += ["--disposal", disposal, "--position", "%s,%s" % (x, y), str(frame)]
    arguments += ["-o", str(folder / "frames.gif")]
    run(*arguments)
    return folder
