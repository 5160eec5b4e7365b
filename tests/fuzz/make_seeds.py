#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into OUT/scanner, OUT/package,
OUT/install, OUT/journal and OUT/record.

Scanner seeds are an attribute name, a newline, and the text after
"<manifest". Package seeds are whole archives like the ones the tests build,
sound and damaged. Install seeds are the package seeds and packs that meet
what the install fuzzer installs them over: the "Night" skin, the "Other"
skin and a language pack. Journal seeds are journals an ended install
could have left beside that folder, whole, torn and through a link. Record
seeds are install records, sound and damaged.
"""
import io
import os
import struct
import sys
import zipfile
import zlib

NIGHT = b'<manifest type="skin" name="Night" version="2.1" author="Ann" updatedby="Bo"/>'

SCANNER_SEEDS = {
    "all_attributes": b'name\n type="skin" name="Night" version="2.1" author="Ann" updatedby="Bo"/>',
    "language": b'type\n type="Language" name=\'Deutsch\'/>',
    "unquoted": b'version\n version=2.1 name=Night/>',
    "blanks_around_equals": b'author\n\tauthor \t= \t"A B"\r\n name = x />',
    "no_end": b'name\n name="open',
    "empty_tag": b'name\n/> name="after"',
    "value_past_end": b'name\n name="a/>b"',
    "empty_value": b'name\n name="" version=\'\'/>',
    "case_folding": b'NAME\n Name="x"/>',
    "utf8_value": b'name\n name="\xe4\xb8\x80\xf0\x9f\x98\x80"/>',
    "ill_formed_utf8": b'name\n name="\xc0\xaf\xed\xa0\x80\xe2\x82"/>',
    "declaration": b'name\n\xef\xbb\xbf<?xml version="1.0"?><manifest name="Marked"/>',
    "no_name_line": b' name="x"/>',
    "short": b'\n',
}


def zip_bytes(entries, compression=zipfile.ZIP_DEFLATED, comment=b""):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        archive.comment = comment
        for name, data in entries:
            archive.writestr(zipfile.ZipInfo(name), data, compress_type=compression)
    return bytearray(buffer.getvalue())


def local_data_offset(archive, index=0):
    at = 0
    for _ in range(index + 1):
        assert archive[at:at + 4] == b"PK\x03\x04"
        name_length, extra_length = struct.unpack_from("<HH", archive, at + 26)
        data = at + 30 + name_length + extra_length
        at = data + struct.unpack_from("<I", archive, at + 18)[0]
    return data


def bad_crc(stored):
    archive = zip_bytes([("skin.xml", NIGHT)], zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED)
    crc = struct.pack("<I", zlib.crc32(NIGHT))
    wrong = struct.pack("<I", zlib.crc32(NIGHT) ^ 0x5A5A5A5A)
    return archive.replace(crc, wrong)


def damaged_deflate():
    archive = zip_bytes([("skin.xml", NIGHT * 4)])
    at = local_data_offset(archive)
    archive[at] ^= 0xFF
    archive[at + 5] ^= 0x55
    return archive


def larger_stated_size(data=NIGHT):
    """Both headers claim one byte more than the stored data holds."""
    archive = zip_bytes([("skin.xml", NIGHT)], zipfile.ZIP_STORED)
    size = struct.pack("<I", len(NIGHT))
    archive = archive.replace(size + size, struct.pack("<II", len(NIGHT), len(NIGHT) + 1))
    return archive.replace(NIGHT, data)


def truncated():
    return zip_bytes([("skin.xml", NIGHT), ("back.bmp", b"BM" * 40)])[:-30]


def zip64():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        with archive.open("skin.xml", "w", force_zip64=True) as entry:
            entry.write(NIGHT)
    return buffer.getvalue()


def zip64_past_4gib():
    """A stored entry whose ZIP64 size is 4 GiB more than its data: a 32-bit
    uLong keeps only the low half, the true size stays in minizip."""
    name, crc, size = b"skin.xml", zlib.crc32(NIGHT), (1 << 32) + len(NIGHT)
    extra = struct.pack("<HHQQ", 1, 16, size, len(NIGHT))
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x21, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                        len(name), len(extra)) + name + extra + NIGHT
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0, 0x21, crc, 0xFFFFFFFF,
                          0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0, 0) + name + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + end


def package_seeds():
    long259 = "x" * 255
    return {
        "manifest_only": zip_bytes([("skin.xml", NIGHT)]),
        "stored": zip_bytes([("skin.xml", NIGHT), ("back.bmp", b"BM")], zipfile.ZIP_STORED),
        "empty_archive": zip_bytes([]),
        "separators": zip_bytes([("images/", b""), ("images\\back.bmp", b"BM"),
                                 ("skins\\blue/skin.xml", NIGHT)]),
        "several_xml": zip_bytes([("first.xml", b'<manifest name="First"/>'),
                                  ("second.xml", b'<manifest name="Second"/>'), ("Third.XML", b"")]),
        "unsafe_after_manifest": zip_bytes([("skin.xml", NIGHT), ("a/../b", b""), ("..\\c", b"")]),
        "unsafe_before_manifest": zip_bytes([(".hidden", b""), ("skin.xml", NIGHT)]),
        "empty_manifest": zip_bytes([("empty.xml", b"")]),
        "bom_declaration": zip_bytes([("skin.xml", b'\xef\xbb\xbf<?xml version="1.0" encoding="utf-8"?>\r\n'
                                                   b'<manifest type="language" name="Marked"/>')]),
        "utf16_manifest": zip_bytes([("skin.xml", "\ufeff<manifest name=\"Wide\"/>".encode("utf-16-le"))]),
        "utf8_names": zip_bytes([("\u0141\u00f3d\u017a.xml", '<manifest name="\u4e00"/>'.encode())]),
        "name_259": zip_bytes([("skin.xml", NIGHT), (long259 + ".bmp", b"")]),
        "name_260": zip_bytes([("skin.xml", NIGHT), (long259 + "x.bmp", b"")]),
        "name_300": zip_bytes([("x" * 300, b""), ("skin.xml", NIGHT)]),
        "damaged_deflate": damaged_deflate(),
        "bad_crc_deflated": bad_crc(False),
        "bad_crc_stored": bad_crc(True),
        "larger_stated_size": larger_stated_size(),
        "larger_stated_size_bad_data": larger_stated_size(NIGHT.replace(b"Night", b"Evil!")),
        "truncated": truncated(),
        "zip64": zip64(),
        "zip64_past_4gib": zip64_past_4gib(),
        "comment": zip_bytes([("skin.xml", NIGHT)], comment=b"made by hand"),
        "end_record_in_comment": zip_bytes([("skin.xml", NIGHT)], comment=b"PK\x05\x06 in a comment"),
        "not_a_zip": b"<manifest name=\"bare\"/>",
    }


def install_seeds():
    night2 = b'<manifest type="skin" name="Night" version="2"/>'
    seeds = dict(package_seeds())
    seeds.update({
        "upgrade": zip_bytes([("skin.xml", night2), ("images/", b""), ("images/a.bmp", b"BM second a"),
                              ("new.bmp", b"BM new")]),
        "upgrade_other_case": zip_bytes([("SKIN.XML", b'<manifest type="skin" name="night"/>'),
                                         ("B.BMP", b"BM upper b"), ("MINE.TXT", b"the pack's")]),
        "flattened": zip_bytes([("skin.xml", b'<manifest name="Flat"/>'), ("a/x.bmp", b"1"), ("b\\x.bmp", b"2"),
                                ("X.BMP", b"3")]),
        "language_beside": zip_bytes([("francais.xml", b'<manifest type="language" name="Francais"/>'),
                                      ("flags.bmp", b"fr")]),
        "over_other": zip_bytes([("skin.xml", b'<manifest name="Other" version="2"/>')]),
        "nested_name": zip_bytes([("skin.xml", b'<manifest name="Night/Blue"/>'), ("c.bmp", b"c")]),
    })
    return seeds


def journal_record(kind, payload):
    return struct.pack("<II", kind, len(payload)) + payload


def journal_text(text):
    return struct.pack("<I", len(text)) + text.encode("utf-16-le")


def journal_plan(kind, target, staging, backup, created="", names=("skin.xml",)):
    # The ticket's 16 bytes follow the kind; the fuzzer puts the kept one there.
    payload = struct.pack("<I", kind) + b"\0" * 16 + struct.pack("<IIII", 0, 0, 0, 0)
    for path in (target, staging, backup, created):
        payload += journal_text(path)
    payload += struct.pack("<I", len(names)) + b"".join(journal_text(name) for name in names)
    return journal_record(1, payload)


def journal_phase(phase):
    return journal_record(3, struct.pack("<I", phase))


def journal_choices(new="~installed1.new", aside="~installed1.old", dropped=(), kept=(), removing=0):
    payload = journal_text(new) + journal_text(aside) + struct.pack("<IIII", 0, 0, 0, removing)
    payload += struct.pack("<I", len(dropped)) + b"".join(journal_text(name) for name in dropped)
    payload += struct.pack("<I", len(kept))
    for name, kept_as in kept:
        payload += journal_text(name) + journal_text(kept_as)
    return journal_record(4, payload)


def journal_seeds():
    """The journal fuzzer's inputs: a first byte of 0 for bytes as they are,
    1 for records the fuzzer seals with the user's key."""
    header = struct.pack("<II", 0x4A4B5356, 4)
    night = journal_plan(2, "Night", "~a1", "~b1", names=("skin.xml", "b.bmp", "mine.txt"))
    identities = journal_record(2, b"\0" * 24)
    return {
        "raw_empty": b"\0",
        "raw_header": b"\0" + header + b"\0" * 8,
        "raw_text": b"\0the user's notes",
        "sealed_plan": b"\1" + night,
        "sealed_committing": b"\1" + night + identities + journal_phase(2),
        "sealed_landed": b"\1" + night + identities + journal_phase(2) + journal_phase(4),
        "sealed_language": b"\1" + journal_plan(3, "Languages", "~l1", "~l2", names=("flags.bmp",)) + journal_phase(2),
        "sealed_link": b"\1" + journal_plan(1, "out\\x", "out\\~s", "out\\~b", "out") + journal_phase(3),
        "sealed_torn": b"\1" + night + journal_phase(2)[:5],
        "sealed_chosen": b"\1" + night + identities
        + journal_choices(dropped=("b.bmp",), kept=(("skin.xml", "skin.xml.yours"),))
        + journal_record(5, b"\0" * 12) + journal_phase(2),
        "sealed_removing": b"\1" + night + identities + journal_choices(dropped=("skin.xml",), removing=1)
        + journal_phase(2) + journal_phase(4),
        "sealed_language_chosen": b"\1" + journal_plan(3, "Languages", "~l1", "~l2", names=("flags.bmp",))
        + journal_record(2, b"\0" * 24) + journal_choices(dropped=("deutsch.lng",), kept=(("flags.bmp", "flags.bmp.yours"),))
        + journal_phase(2),
    }


def record_file(name, data, time=0x01D9C3E1A2B3C4D5):
    return "file\t%d\t%08x\t%016x\t%s\r\n" % (len(data), zlib.crc32(data), time, name)


def record_seeds():
    """The record fuzzer's inputs: records as the installer writes them, as
    an editor may save them, and damaged."""
    header = "Veltrane skin installer record 1\r\n"
    night = "pack\tskin\tNight\t2.1\tNight\r\n" + record_file("skin.xml", NIGHT) + record_file("b.bmp", b"BM")
    deutsch = "pack\tlanguage\tDeutsch\t1\tLanguages\r\n" + record_file("deutsch.lng", b"de")
    nested = "pack\tskin\tNight/Blue\t\tNight\\Blue\r\n" + record_file("c.bmp", b"c")
    sound = header + night + deutsch + nested + "end\r\n"
    return {
        "sound": sound.encode(),
        "empty": (header + "end\r\n").encode(),
        "lf": sound.replace("\r\n", "\n").encode(),
        "marked": b"\xef\xbb\xbf" + sound.encode(),
        "utf8": (header + "pack\tskin\t\u00c9t\u00e9 \U0001f600\t1\t\u00c9t\u00e9 \U0001f600\r\nend\r\n").encode(),
        "cut": sound[:-6].encode(),
        "twice": (header + night + night + "end\r\n").encode(),
        "unsafe": (header + "pack\tskin\tx\t1\tx\r\n" + record_file("..\\up.bmp", b"u") + "end\r\n").encode(),
    }


def write_all(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(bytes(data))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_seeds.py OUT")
    write_all(os.path.join(sys.argv[1], "scanner"), SCANNER_SEEDS)
    write_all(os.path.join(sys.argv[1], "package"), package_seeds())
    write_all(os.path.join(sys.argv[1], "install"), install_seeds())
    write_all(os.path.join(sys.argv[1], "journal"), journal_seeds())
    write_all(os.path.join(sys.argv[1], "record"), record_seeds())


if __name__ == "__main__":
    main()
