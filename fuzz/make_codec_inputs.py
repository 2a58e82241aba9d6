"""Writes the inputs of the codec fuzz targets (codec_inputs.h has their
layout): seeds from the strips and tiles of tests/fixtures/tiff-codecs into
corpus/<codec>/, and the hostile strips (a Deflate bomb, a JPEG header that
claims more than its strip, fax streams of endless run codes) into
regressions/<codec>/. Run from anywhere with Debian's python3."""
import hashlib
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "fixtures", "tiff-codecs")
LZW_FIXTURES = os.path.join(HERE, "..", "tests", "fixtures", "tiff")
TYPE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1, 16: 8}


def read_tags(data):
    order = "<" if data[:2] == b"II" else ">"
    (offset,) = struct.unpack_from(order + "I", data, 4)
    (count,) = struct.unpack_from(order + "H", data, offset)
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack_from(order + "HHI4s", data, offset + 2 + 12 * i)
        size = TYPE_SIZES.get(kind, 1) * n
        raw = value if size <= 4 else data[struct.unpack(order + "I", value)[0]:][:size]
        if kind == 3:
            tags[tag] = list(struct.unpack_from(order + "%dH" % n, raw))
        elif kind == 4:
            tags[tag] = list(struct.unpack_from(order + "%dI" % n, raw))
        else:
            tags[tag] = raw[:size]
    return tags


def chunks(data, tags):
    offsets = tags.get(324) or tags.get(273)
    counts = tags.get(325) or tags.get(279)
    return [data[o:o + c] for o, c in zip(offsets, counts)]


def save(folder, content, name=None):
    path = os.path.join(HERE, folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name or hashlib.sha1(content).hexdigest()), "wb") as out:
        out.write(content)


def seeds():
    for name in sorted(os.listdir(FIXTURES)):
        if not name.endswith(".tif"):
            continue
        data = open(os.path.join(FIXTURES, name), "rb").read()
        tags = read_tags(data)
        compression = tags.get(259, [1])[0]
        width = tags[322][0] if 322 in tags else tags[256][0]
        rows = tags[323][0] if 323 in tags else min(tags.get(278, [tags[257][0]])[0], tags[257][0])
        samples = tags.get(277, [1])[0]
        bits = tags.get(258, [1])[0]
        photometric = tags.get(262, [0])[0]
        for strip in chunks(data, tags)[:3]:
            if compression == 8:
                row_bytes = (width * samples * bits + 7) // 8
                save("corpus/deflate", struct.pack("<HB", row_bytes - 1, min(rows, 64) - 1) + strip)
            elif compression == 7:
                colour = {1: 0, 0: 0, 6: 1, 2: 2}[photometric]
                tables = tags.get(347, b"")
                save("corpus/jpeg", struct.pack("<BHBBH", colour | 4, width - 1, min(rows, 64) - 1, 0, len(tables))
                     + tables + strip)
            elif compression in (2, 3, 4):
                coding = compression - 2
                options = (tags.get(292) or tags.get(293) or [0])[0]
                fill = 4 if tags.get(266, [1])[0] == 2 else 0
                save("corpus/ccitt", struct.pack("<BBHB", coding | fill, options & 0xFF, width - 1, min(rows, 256) - 1)
                     + strip)


def lzw_seeds():
    for name in sorted(os.listdir(LZW_FIXTURES)):
        if not name.endswith(".tif"):
            continue
        data = open(os.path.join(LZW_FIXTURES, name), "rb").read()
        if data[:2] not in (b"II", b"MM") or struct.unpack_from("<H" if data[:2] == b"II" else ">H", data, 2)[0] != 42:
            continue
        tags = read_tags(data)
        if tags.get(259, [1])[0] != 5 or tags.get(266, [1])[0] != 1 or 322 in tags:
            continue
        width, bits_per_sample = tags[256][0], tags.get(258, [1])[0]
        samples = tags.get(277, [1])[0]
        rows = min(tags.get(278, [tags[257][0]])[0], tags[257][0])
        row_bytes = (width * samples * bits_per_sample + 7) // 8
        predictor = 1 if tags.get(317, [1])[0] == 2 and bits_per_sample == 8 else 0
        for strip in chunks(data, tags)[:3]:
            if len(strip) >= 2 and strip[0] == 0 and strip[1] & 1:
                continue  # old-style codes: the plain form reads them
            save("corpus/lzw", struct.pack("<BHB", predictor, (row_bytes - 1) % 65536, min(rows, 64) - 1) + strip)


def lzw_codes(codes):
    """TIFF 6.0 LZW: codes most significant bit first, the width growing one code early."""
    text, width, next_free, after_clear = "", 9, 258, True
    for code in codes:
        text += format(code, "0%db" % width)
        if code == 256:
            width, next_free, after_clear = 9, 258, True
            continue
        if code == 257:
            break
        if not after_clear and next_free < 4096:
            next_free += 1
            if next_free == (1 << width) - 1 and width < 12:
                width += 1
        after_clear = False
    return bits(text)


def bits(text):
    text += "0" * (-len(text) % 8)
    return bytes(int(text[i:i + 8], 2) for i in range(0, len(text), 8))


def regressions():
    # 16 MiB of zeros for a strip of 64 rows of 4096 bytes.
    save("regressions/deflate", struct.pack("<HB", 4095, 63) + zlib.compress(bytes(16 << 20), 9), "bomb")
    stream = zlib.compress(bytes(range(256)) * 40, 9)
    save("regressions/deflate", struct.pack("<HB", 255, 39) + stream[:len(stream) // 2], "cut-stream")
    data = open(os.path.join(FIXTURES, "rgb-jpeg-ycbcr.tif"), "rb").read()
    tags = read_tags(data)
    strip = bytearray(chunks(data, tags)[0])
    frame = strip.find(b"\xff\xc0")
    strip[frame + 5:frame + 9] = struct.pack(">HH", 60000, 60000)
    tables = tags[347]
    save("regressions/jpeg", struct.pack("<BHBBH", 1 | 4, 60, 15, 0, len(tables)) + tables + bytes(strip),
         "header-claims-more-than-its-strip")
    save("regressions/jpeg", struct.pack("<BHBBH", 1, 60, 15, 0, 0) + bytes(strip[:len(strip) // 3]),
         "cut-without-tables")
    save("regressions/ccitt", struct.pack("<BBHB", 2, 0, 4999, 3) + bits("001" + "000000011111" * 20000),
         "endless-make-up-runs")
    save("regressions/ccitt", struct.pack("<BBHB", 1, 1, 4999, 3) + bits("000000000001" * 20000),
         "endless-end-of-line-codes")
    save("regressions/ccitt", struct.pack("<BBHB", 2, 0, 4999, 3) + bits("001" + "00110101" "0000110111" * 20000),
         "endless-empty-horizontal-runs")

    # One byte repeated: every code the string being defined, until the
    # table is full, then on without a clear; rows bottom-up and padded, with
    # the predictor.
    save("regressions/lzw", struct.pack("<BHB", 1 | 4 | 8, 999, 63) + lzw_codes([7] + list(range(258, 4096)) + [4095] * 8 + [257]),
         "run-fills-the-table")
    save("regressions/lzw", struct.pack("<BHB", 2 | 4, 299, 9) + lzw_codes([5, 300, 400, 1000, 258, 4000, 257]),
         "codes-beyond-the-next-free")
    save("regressions/lzw", struct.pack("<BHB", 0, 15, 3) + lzw_codes([256, 256, 65, 256, 300, 66, 257]),
         "string-code-after-a-clear")
    # "ab", then each string being defined ("aba", "abaa", ...: strings of
    # two bytes, copied from where they stand), then earlier long strings
    # again, in rows that keep their bytes.
    save("regressions/lzw", struct.pack("<BHB", 0, 4095, 63)
         + lzw_codes([256, 97, 98, 258] + list(range(260, 760)) + [759, 600, 513, 300, 759, 257]),
         "long-strings-copied")


seeds()
lzw_seeds()
regressions()
