"""Parses `dibio info --json` output (standard input) with Python's json, one
object per line, and prints each object's members in a fixed order, separated
by tabs, each as json.dumps gives it (strings quoted and escaped in ASCII, so no
tab inside), "-" for a member the object lacks. Fails on any line that is not a
JSON object, and on a member it does not know."""
import json
import sys

MEMBERS = ["file", "format", "width", "height", "bits", "colours", "compression", "compression_code",
           "byte_order", "strips", "planar_configuration", "photometric", "photometric_code", "top_down", "error",
           "tiled", "tile_width", "tile_length", "big_tiff", "sample_format", "samples_per_pixel", "bits_per_sample",
           "extra_samples", "pages", "readable", "ends_early", "reason"]

for number, line in enumerate(sys.stdin, 1):
    record = json.loads(line)
    if not isinstance(record, dict):
        sys.exit("line %d is not an object" % number)
    unknown = set(record) - set(MEMBERS)
    if unknown:
        sys.exit("line %d has unknown members %s" % (number, sorted(unknown)))
    print("\t".join(json.dumps(record[m]) if m in record else "-" for m in MEMBERS))
