#!/usr/bin/env python3
"""Checks the Windows DLLs of the externals.

Each DLL must be a 64-bit PE file, export exactly its set-up function (and
its constructor, for the four fit objects), and import only from the host's
pd.dll and the C runtime: msvcrt.dll or the UCRT (ucrtbase.dll and its
api-ms-win-crt-* sets), plus KERNEL32.dll, which the MinGW C runtime's DLL
start-up code itself needs (critical sections, TLS) and every Windows
process has loaded anyway. Nothing of the C++ runtime or libgcc
(libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll) may be needed:
Pd users do not have those.

Every name imported from pd.dll must also be a function m_pd.h declares,
so that the committed list the import library is made from (cmake/pd.def)
names only functions a real pd.dll has; a wrong name would make Windows
refuse to load the DLL."""
import re
import subprocess
import sys

from check_exports import EXPORTS
OBJDUMP = "x86_64-w64-mingw32-objdump"


def c_runtime(dll):
    d = dll.lower()
    return d in ("msvcrt.dll", "ucrtbase.dll", "kernel32.dll") or \
        d.startswith("api-ms-win-crt-")


def parse(dump):
    """(file format, exported names, {dll: [imported names]})"""
    fmt = re.search(r"file format (\S+)", dump)
    exports, imports = set(), {}
    section, dll = None, None
    for line in dump.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            section = "exports"
            continue
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            section, dll = "imports", m.group(1)
            imports[dll] = []
            continue
        if section == "exports":
            m = re.match(r"\s*\[\s*\d+\] (\S+)$", line)
            if m:
                exports.add(m.group(1))
            elif line.strip():
                section = None
        elif section == "imports":
            m = re.match(r"\s*[0-9a-f]+\s+\d+\s+(\S+)$", line)
            if m:
                imports[dll].append(m.group(1))
            elif line.strip() and "Member-Name" not in line:
                section = None
    return fmt.group(1) if fmt else "?", exports, imports


def host_functions(m_pd_h):
    text = open(m_pd_h).read()
    return set(re.findall(r"\bEXTERN\b[^;(]*?\**\s*\(?\s*\**\s*(\w+)\s*\(", text))


def main(libdir, m_pd_h):
    declared = host_functions(m_pd_h)
    bad = 0
    for obj, want in EXPORTS.items():
        path = f"{libdir}/{obj}.dll"
        dump = subprocess.run([OBJDUMP, "-p", path], capture_output=True,
                              text=True, check=True).stdout
        fmt, got, imports = parse(dump)
        problems = []
        if fmt != "pei-x86-64":
            problems.append(f"file format {fmt}")
        if got != want:
            problems.append(f"exports {sorted(got)}, want {sorted(want)}")
        for dll, names in imports.items():
            if dll.lower() == "pd.dll":
                unknown = sorted(set(names) - declared)
                if unknown:
                    problems.append(f"imports from pd.dll what m_pd.h does not declare: {unknown}")
            elif not c_runtime(dll):
                problems.append(f"needs {dll}")
        if not any(d.lower() == "pd.dll" for d in imports):
            problems.append("does not link pd.dll")
        print(f"{'FAIL' if problems else 'ok  '} {obj}.dll: exports {sorted(got)}, "
              f"needs {sorted(imports)}" + "".join(f"\n     {p}" for p in problems))
        bad += bool(problems)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
