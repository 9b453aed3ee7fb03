#!/usr/bin/env python3
"""Reads back what Windows and its installers see of a built update.exe.

Usage: program_form_check.py <update.exe> <project version, e.g. 1.2.3>

Checks, from the file alone:
- the form: a 64-bit (x64) console program;
- the imports: KERNEL32 and the C runtime (msvcrt) and nothing else, so the program runs from
  its folder alone (no libstdc++, libgcc or winpthread DLL beside it), and the loader maps no
  other library, nor any that such a library loads in turn, before the program has restricted
  the library search;
- the version resource: the numeric file and product versions and their texts are the project's
  version, the texts that Explorer and installers read are there, and the translation table
  points at the string table (without that, VerQueryValue finds none of the texts);
- the application manifest: resource 1 of type RT_MANIFEST (the one the loader reads for a
  program), well-formed XML, execution level asInvoker without UI access, the supported systems
  Windows 7 to 11, and no setting that would change how the program behaves (code page, long
  paths, DPI, heap).

Prints one line per check and exits 1 when any fails. Needs pefile (Debian: python3-pefile).
"""
import sys
import xml.etree.ElementTree as ET

try:
    import pefile
except ImportError:
    print("FAIL pefile is missing (Debian package python3-pefile)")
    sys.exit(1)

# The libraries the program imports, exactly. Every other library is loaded at run time from the
# system folder, after the library search has been restricted (src/platform/win32/Support.h).
LOAD_TIME_LIBRARIES = {"kernel32.dll", "msvcrt.dll"}

# supportedOS identifiers, oldest first. Windows 11 has no identifier of its own: it reads the
# Windows 10 one.
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}

# Manifest elements (namespace-free local names) that change the program's behaviour: the code
# page of its narrow texts, its path limits, its scaling, its heap.
BEHAVIOUR_SETTINGS = {
    "windowsSettings", "activeCodePage", "longPathAware", "dpiAware", "dpiAwareness", "heapType",
    "gdiScaling", "printerDriverIsolation", "disableWindowFiltering", "dependency",
}

RT_VERSION = pefile.RESOURCE_TYPE["RT_VERSION"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1

failures = 0


def check(ok, what):
    global failures
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures += 1


def text(value):
    return value.decode("utf-8", "replace") if isinstance(value, bytes) else value


def local(tag):
    return tag.rsplit("}", 1)[-1]


def resources(pe, type_id):
    """(name or id, data) of every resource of one type."""
    found = []
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for entry in directory.entries if directory else []:
        if entry.id != type_id:
            continue
        for name in entry.directory.entries:
            for lang in name.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                found.append((name.id if name.id is not None else str(name.name), data))
    return found


def check_form(pe):
    machine = pe.FILE_HEADER.Machine
    check(machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"],
          "64-bit x64 program (machine 0x%04x)" % machine)
    subsystem = pe.OPTIONAL_HEADER.Subsystem
    check(subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"],
          "console subsystem (subsystem %d)" % subsystem)


def check_imports(pe):
    names = [text(d.dll) for d in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    names += [text(d.dll) for d in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    check({n.lower() for n in names} == LOAD_TIME_LIBRARIES and len(names) == len(set(names)),
          "imports KERNEL32 and msvcrt only: %s" % ", ".join(names))


def check_version(pe, version):
    parts = [int(p) for p in version.split(".")]
    numeric = (parts + [0, 0, 0, 0])[:4]
    check(len(resources(pe, RT_VERSION)) == 1, "one version resource")
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        check(False, "version resource readable")
        return
    fixed = fixed[0]

    def split(ms, ls):
        return [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]

    file_version = split(fixed.FileVersionMS, fixed.FileVersionLS)
    product_version = split(fixed.ProductVersionMS, fixed.ProductVersionLS)
    check(file_version == numeric, "numeric file version %s, project %s" % (
        ".".join(map(str, file_version)), ".".join(map(str, numeric))))
    check(product_version == numeric, "numeric product version %s" % ".".join(
        map(str, product_version)))
    check(fixed.FileFlags & fixed.FileFlagsMask == 0, "no debug, pre-release or patched flag")

    tables = {}
    translations = []
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            key = text(getattr(block, "Key", b""))
            if key == "StringFileInfo":
                for table in block.StringTable:
                    tables[text(table.LangID).lower()] = {
                        text(k): text(v) for k, v in table.entries.items()}
            elif key == "VarFileInfo":
                for var in block.Var:
                    # pefile gives the (last) pair as "0x0409 0x04b0": language, code page.
                    pair = var.entry.get(b"Translation")
                    if pair:
                        lang, codepage = (int(x, 16) for x in pair.split())
                        translations.append("%04x%04x" % (lang, codepage))
    check(len(tables) == 1, "one string table (%s)" % ", ".join(sorted(tables)))
    check(bool(translations) and set(translations) <= set(tables),
          "translation %s names the string table" % ", ".join(translations))
    strings = next(iter(tables.values()), {})
    for key, expected in (("FileVersion", version), ("ProductVersion", version),
                          ("OriginalFilename", "update.exe"), ("InternalName", "update")):
        check(strings.get(key) == expected, '%s "%s" (expected "%s")' % (
            key, strings.get(key), expected))
    for key in ("FileDescription", "ProductName"):
        check(bool(strings.get(key)), '%s "%s"' % (key, strings.get(key)))


def check_manifest(pe):
    manifests = resources(pe, RT_MANIFEST)
    check([m[0] for m in manifests] == [CREATEPROCESS_MANIFEST_RESOURCE_ID],
          "one manifest, resource %s (ids found: %s)" % (
              CREATEPROCESS_MANIFEST_RESOURCE_ID, [m[0] for m in manifests]))
    if not manifests:
        return
    try:
        root = ET.fromstring(manifests[0][1])
    except ET.ParseError as error:
        check(False, "manifest is well-formed XML: %s" % error)
        return
    check(local(root.tag) == "assembly" and root.get("manifestVersion") == "1.0",
          "manifest is an assembly, manifestVersion 1.0")
    levels = [e for e in root.iter() if local(e.tag) == "requestedExecutionLevel"]
    check(len(levels) == 1 and levels[0].get("level") == "asInvoker"
          and levels[0].get("uiAccess") == "false",
          "requestedExecutionLevel %s" % [dict(e.attrib) for e in levels])
    ids = [e.get("Id", "").lower() for e in root.iter() if local(e.tag) == "supportedOS"]
    check(sorted(ids) == sorted(SUPPORTED_OS), "supportedOS: %s" % ", ".join(
        SUPPORTED_OS.get(i, "unknown " + i) for i in ids))
    settings = sorted({local(e.tag) for e in root.iter()} & BEHAVIOUR_SETTINGS)
    check(not settings, "no behaviour-changing setting%s" % (
        ": found " + ", ".join(settings) if settings else ""))


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    path, version = sys.argv[1], sys.argv[2]
    pe = pefile.PE(path)
    check_form(pe)
    check_imports(pe)
    check_version(pe, version)
    check_manifest(pe)
    print("%s: %s" % (path, "all checks passed" if not failures else "%d failed" % failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
