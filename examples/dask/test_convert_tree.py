"""The Dask example on a LocalCluster of two worker processes: a folder tree
of fixtures (and files that must fail) converted to BMP and to TIFF, the
outputs checked against Pillow's decode of the inputs."""
import os
import shutil
import sys

import numpy
import pytest
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "tests", "fixtures")
sys.path.insert(0, HERE)
import convert_tree  # noqa: E402

INPUTS = {
    "a/rgb.tif": "tiff/rgb-lzw.tif", "a/palette.tif": "tiff/palette8.tif", "a/b/bilevel.tif": "tiff/bilevel.tif",
    "a/b/noise.gif": "gif/im-noise-256.gif", "a/b/c/colours.pcx": "pcx/pil-24bit.pcx",
    "a/b/c/grey.pcx": "pcx/pil-grey8.pcx", "a/grey4.tif": "tiff/grey4.tif",
}


@pytest.fixture(scope="module")
def client():
    from distributed import Client, LocalCluster

    # The workers import this folder's module as the client does.
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [HERE, os.environ.get("PYTHONPATH")]))
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            yield client


@pytest.fixture
def tree(tmp_path):
    source = tmp_path / "scans"
    for name, fixture in INPUTS.items():
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(os.path.join(FIXTURES, fixture), source / name)
    (source / "a/notes.tif").write_text("not a picture\n")
    shutil.copyfile(os.path.join(FIXTURES, "tiff/grey12.tif"), source / "a/grey12.tif")  # no BMP form
    shutil.copyfile(os.path.join(FIXTURES, "gif/im-2colours.gif"), source / "a/rgb.gif")  # same output as a/rgb.tif
    (source / "a/b/readme.txt").write_text("not an input\n")
    return source


def leftovers(folder):
    return [os.path.join(d, n) for d, _, names in os.walk(folder) for n in names if n.endswith(".tmp")]


@pytest.mark.parametrize("to", ["bmp", "tif"])
def test_a_tree_converts_with_a_summary_of_failures(client, tree, tmp_path, to):
    out = tmp_path / "out"
    counts, failures = convert_tree.convert([str(tree)], str(out), client, to=to, batch=3)
    expected_failures = {str(tree / "a/notes.tif"): "not a GIF, PCX or TIFF file", str(tree / "a/rgb.tif"): "already made"}
    if to == "bmp":
        expected_failures[str(tree / "a/grey12.tif")] = "no BMP form"
    inputs = len(INPUTS) + 3  # and notes.tif, grey12.tif, rgb.gif
    assert counts == {"converted": inputs - len(expected_failures), "skipped": 0, "failed": len(expected_failures)}
    assert sorted(source for source, _ in failures) == sorted(expected_failures)
    for source, reason in failures:
        assert expected_failures[source] in reason
    for name, fixture in INPUTS.items():
        if name == "a/rgb.tif":
            continue
        with Image.open(out / (os.path.splitext(name)[0] + "." + to)) as ours, \
                Image.open(os.path.join(FIXTURES, fixture)) as peer:
            numpy.testing.assert_array_equal(numpy.asarray(ours.convert("RGB")), numpy.asarray(peer.convert("RGB")))
    assert leftovers(tmp_path) == []

    # Again: everything is there already.
    counts, _ = convert_tree.convert([str(tree)], str(out), client, to=to)
    assert counts["converted"] == 0 and counts["skipped"] == inputs - len(expected_failures)


def test_the_command_line_on_a_running_cluster(client, tree, tmp_path, capsys):
    listing = tmp_path / "paths.txt"
    listing.write_text("%s\n%s\n" % (tree / "a/b/noise.gif", tree / "a/notes.tif"))
    status = convert_tree.main(["--scheduler", client.scheduler.address, "--list", str(listing),
                                "--out-dir", str(tmp_path / "out"), "--to", "tif", "--compression", "packbits"])
    assert status == 1
    captured = capsys.readouterr()
    assert "notes.tif: not a GIF, PCX or TIFF file" in captured.err
    assert captured.out.startswith("converted 1, skipped 0, failed 1")
    with Image.open(tmp_path / "out/noise.tif") as ours:
        assert ours.info["compression"] == "packbits"
    assert convert_tree.main([]) == 2
