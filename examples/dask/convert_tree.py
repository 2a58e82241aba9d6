"""Converts GIF, PCX and TIFF files to BMP or TIFF on a Dask cluster, with the
dibio package: one task per batch of files, every output written to a
temporary file and renamed into place once complete, and a summary of what
failed.

    python3 convert_tree.py --out-dir converted scans/            # a LocalCluster here
    python3 convert_tree.py --scheduler tcp://scheduler:8786 --out-dir /archive/bmp /archive/scans
    python3 convert_tree.py --list paths.txt --to tif --compression deflate --out-dir out

A folder is walked whole; each output keeps its input's path below the
folder it was found in (scans/2019/a.tif -> converted/2019/a.bmp). Exit
status: 0 all converted (or skipped), 1 some failed, 2 a usage error.
"""

import argparse
import os
import secrets
import sys
import time

import dibio

READ = (".tif", ".tiff", ".gif", ".pcx")
BMP_DEPTHS = (1, 4, 8, 24, 32)


def write_bmp(picture, path):
    """The picture as a BMP file: a file header in front of the packed DIB."""
    if picture.bits not in BMP_DEPTHS:
        raise ValueError("a %d-bit picture has no BMP form: convert it --to tif" % picture.bits)
    dib = picture.dib
    colours = int.from_bytes(dib[32:36], "little")
    pixels_at = 14 + int.from_bytes(dib[0:4], "little") + 4 * colours
    header = b"BM" + (14 + len(dib)).to_bytes(4, "little") + bytes(4) + pixels_at.to_bytes(4, "little")
    folder, name = os.path.split(os.path.abspath(path))
    temporary = os.path.join(folder, ".%s.%s.tmp" % (name, secrets.token_hex(6)))
    # Made with the permissions a new file gets (the umask's), never over another.
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(header)
            out.write(dib)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, path)
    except BaseException:
        if os.path.lexists(temporary):
            os.unlink(temporary)
        raise


def convert_batch(jobs, to, compression, force):
    """Runs on a worker: converts (input, output) pairs one after the other.
    Returns (input, output, outcome) for each, outcome "converted", "skipped"
    or the reason it failed."""
    results = []
    for source, target in jobs:
        if not force and os.path.exists(target):
            results.append((source, target, "skipped"))
            continue
        try:
            os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
            picture = dibio.open(source)
            if to == "bmp":
                write_bmp(picture, target)
            else:
                dibio.save_tiff(target, picture, compression)
            results.append((source, target, "converted"))
        except (dibio.Error, OSError, ValueError) as failure:
            text = failure.text if isinstance(failure, dibio.Error) else str(failure)
            results.append((source, target, text))
    return results


def plan(sources, out_dir, to):
    """(input, output) pairs for the files and folders given, and the inputs
    refused before any work: an output that a previous input already makes."""
    jobs, refused, outputs = [], [], {}
    for source in sources:
        if os.path.isdir(source):
            found = []
            for folder, folders, names in os.walk(source):
                folders.sort()
                found += [os.path.join(folder, n) for n in sorted(names) if n.lower().endswith(READ)]
            pairs = [(path, os.path.relpath(path, source)) for path in found]
        else:
            pairs = [(source, os.path.basename(source))]
        for path, relative in pairs:
            base = os.path.splitext(relative)[0] + "." + to
            target = os.path.join(out_dir, base) if out_dir else os.path.join(os.path.dirname(path), os.path.basename(base))
            if target in outputs:
                refused.append((path, target, "%s is already made from %s" % (target, outputs[target])))
                continue
            outputs[target] = path
            jobs.append((path, target))
    return jobs, refused


def convert(sources, out_dir, client, to="bmp", compression="lzw", batch=64, force=False, progress=None):
    """Converts on the cluster `client` is connected to. Returns the counts
    {"converted", "skipped", "failed"} and the failures as (input, reason)."""
    from distributed import as_completed

    jobs, failures = plan(sources, out_dir, to)
    failures = [(source, reason) for source, _, reason in failures]
    batches = [jobs[i:i + batch] for i in range(0, len(jobs), batch)]
    counts = {"converted": 0, "skipped": 0, "failed": len(failures)}
    futures = client.map(convert_batch, batches, to=to, compression=compression, force=force, pure=False)
    for future in as_completed(futures):
        for source, _, outcome in future.result():
            if outcome in ("converted", "skipped"):
                counts[outcome] += 1
            else:
                counts["failed"] += 1
                failures.append((source, outcome))
        if progress:
            progress(counts, len(jobs))
    return counts, sorted(failures)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("sources", nargs="*", help="files and folders to convert")
    parser.add_argument("--list", help="a file of paths to convert, one a line")
    parser.add_argument("--out-dir", help="where outputs go (default: beside each input)")
    parser.add_argument("--to", choices=("bmp", "tif"), default="bmp")
    parser.add_argument("--compression", choices=sorted(dibio.COMPRESSIONS), default="lzw")
    parser.add_argument("--batch", type=int, default=64, help="files per task (default 64)")
    parser.add_argument("--force", action="store_true", help="replace existing outputs")
    parser.add_argument("--scheduler", help="a running cluster's scheduler, e.g. tcp://scheduler:8786")
    parser.add_argument("--workers", type=int, default=os.cpu_count(), help="workers of the LocalCluster")
    options = parser.parse_args(argv)
    sources = list(options.sources)
    if options.list:
        with open(options.list) as listing:
            sources += [line.rstrip("\n") for line in listing if line.strip()]
    if not sources or options.batch < 1:
        parser.print_usage(sys.stderr)
        return 2

    from contextlib import nullcontext

    from distributed import Client, LocalCluster

    # A cluster started here is closed here, its workers first, before the
    # interpreter goes.
    cluster = nullcontext(options.scheduler) if options.scheduler else \
        LocalCluster(n_workers=options.workers, threads_per_worker=1, processes=True, dashboard_address=None)
    with cluster as address, Client(address) as client:
        started = time.monotonic()
        counts, failures = convert(sources, options.out_dir, client, options.to, options.compression,
                                   options.batch, options.force)
    for source, reason in failures:
        print("%s: %s" % (source, reason), file=sys.stderr)
    print("converted %(converted)d, skipped %(skipped)d, failed %(failed)d" % counts
          + " in %.1f s" % (time.monotonic() - started))
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
