#!/usr/bin/env python3
"""Makes saisei's two Windows downloads from a built saisei.exe: the installer (NSIS, from
saisei.nsi beside this file) and the portable zip (the executable and README.txt). Prints the
two paths, one a line, on standard output; the tools' own messages go to standard error.

    package.py --exe build-windows/saisei.exe --out build-windows/package
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent.parent


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(\s*saisei\s+VERSION\s+([0-9.]+)", text).group(1)


def windows_text(path, version):
    """A plain-text file as Notepad reads it best: UTF-8 with a byte order mark, CRLF line ends."""
    text = path.read_text(encoding="utf-8").replace("\r\n", "\n").replace("@VERSION@", version)
    return b"\xef\xbb\xbf" + text.replace("\n", "\r\n").encode("utf-8")


def stamp():
    """The time stamp of the zip's entries: SOURCE_DATE_EPOCH where the build sets one, so that
    the same sources give the same zip."""
    seconds = int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))
    return time.gmtime(max(seconds, 315532800))[:6]  # a zip cannot say anything before 1980


def make_zip(exe, path, version):
    entries = [("saisei.exe", exe.read_bytes(), 0o755),
               ("README.txt", windows_text(HERE / "README.txt", version), 0o644)]
    partial = path.with_suffix(".part")
    with zipfile.ZipFile(partial, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, date_time=stamp())
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the mode below is read
            info.external_attr = (0o100000 | mode) << 16
            archive.writestr(info, data)
        archive.comment = f"saisei {version} for 64-bit Windows".encode()
    partial.replace(path)


def make_installer(exe, path, version):
    with tempfile.TemporaryDirectory() as scratch:
        # The installer shows the program's own icon, as it is in the executable.
        icon = pathlib.Path(scratch) / "saisei.ico"
        with icon.open("wb") as out:
            subprocess.run(["wrestool", "--extract", "--type=14", str(exe)], stdout=out, check=True)
        if icon.stat().st_size == 0:
            sys.exit(f"package.py: {exe} has no icon")
        partial = path.with_suffix(".part")
        subprocess.run(["makensis", "-INPUTCHARSET", "UTF8", "-NOCD", "-V2", "-WX",
                        f"-DSAISEI_EXE={exe}", f"-DSAISEI_ICON={icon}", f"-DSAISEI_VERSION={version}",
                        f"-DSAISEI_OUTFILE={partial}", str(HERE / "saisei.nsi")],
                       stdout=sys.stderr, check=True)
        partial.replace(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, type=pathlib.Path)
    parser.add_argument("--out", required=True, type=pathlib.Path)
    parser.add_argument("--version", default=None)
    args = parser.parse_args()
    version = args.version or project_version()
    exe = args.exe.resolve()
    args.out.mkdir(parents=True, exist_ok=True)
    installer = args.out.resolve() / f"saisei-{version}-setup.exe"
    portable = args.out.resolve() / f"saisei-{version}-win64.zip"
    make_installer(exe, installer, version)
    make_zip(exe, portable, version)
    print(installer)
    print(portable)


if __name__ == "__main__":
    main()
