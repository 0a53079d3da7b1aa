#!/usr/bin/env python3
"""Checks a Windows build of Brenvik as a Windows loader and a Visual Basic
caller see it, reading only the built files (through objdump).

- the DLL's export table: exactly the export names at their ordinals, each a
  function in a code section, no forwarders, nothing else;
- the import tables of the DLL and the programs: only DLLs that ship with
  Windows;
- the programs export nothing;
- with --conventions (32-bit build): the calling convention of every export,
  proved from its machine code: all the returns reachable from its entry pop
  the argument bytes of stdcall, or none for cdecl; DllMain only returns
  TRUE; and the library's own code computes in SSE2 doubles, not on the x87;
- with --vb: the Visual Basic declarations agree with the header's parameter
  lists and with the argument bytes that the DLL's returns pop.
"""
import argparse
import re
import subprocess
import sys

# The export table: ordinal, name and the bytes that the function removes from
# the stack on 32-bit Windows (stdcall), or None for cdecl (the caller removes
# them).
EXPORTS = [
    (1, "GaussianFilterVB", 24),
    (2, "HeightVB", 4),
    (3, "WidthVB", 4),
    (4, "charCountVB", 4),
    (5, "linecountVB", 4),
    (6, "segmentCharactersVB", 12),
    (7, "segmentImageVB", 8),
    (8, "segmentLinesVB", 8),
    (9, "segmentLines", None),
    (10, "BrenvikLastErrorVB", 8),
    (11, "brenvik_last_error", None),
    (12, "BrenvikVersionVB", 0),
    (13, "brenvik_page_from_file", None),
    (14, "brenvik_page_from_bmp", None),
    (15, "brenvik_page_from_pixels", None),
    (16, "brenvik_page_free", None),
    (17, "brenvik_page_width", None),
    (18, "brenvik_page_height", None),
    (19, "brenvik_page_top_down", None),
    (20, "brenvik_page_lines", None),
    (21, "brenvik_page_characters", None),
    (22, "brenvik_page_write_pieces", None),
    (23, "brenvik_page_gaussian", None),
    (24, "brenvik_page_write_bmp", None),
    (25, "brenvik_page_pixels", None),
    (26, "brenvik_page_robust", None),
    (27, "brenvik_page_line_boxes", None),
    (28, "brenvik_page_blocks", None),
    (29, "brenvik_page_rules", None),
    (30, "brenvik_page_skew", None),
    (31, "brenvik_page_character_runs", None),
    (32, "brenvik_page_read_file", None),
    (33, "brenvik_page_read_bytes", None),
    (34, "brenvik_page_count", None),
    (35, "brenvik_page_count_bytes", None),
    (36, "brenvik_page_resolution", None),
    (37, "brenvik_page_number", None),
    (50, "brenvik_set_messages", None),
    (55, "brenvik_page_skew_evidence", None),
    (56, "brenvik_page_scale", None),
    (57, "brenvik_page_figures", None),
    (40, "brenvik_page_glyph_boxes", None),
    (41, "brenvik_page_word_runs", None),
    (42, "brenvik_page_layout", None),
    (43, "brenvik_page_write_layout", None),
    (58, "brenvik_page_write_overlay", None),
]

# DLLs that are part of Windows. Anything else (libstdc++-6.dll,
# libgcc_s_dw2-1.dll, libwinpthread-1.dll, vcruntime140.dll, ...) would have to
# be shipped beside the DLL.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
    "oleaut32.dll", "msvcrt.dll", "ucrtbase.dll", "ntdll.dll", "ws2_32.dll", "shlwapi.dll",
    "comdlg32.dll", "version.dll", "bcrypt.dll", "crypt32.dll", "secur32.dll",
}
SYSTEM_DLL_PATTERNS = [re.compile(r"^api-ms-win-[a-z0-9-]+\.dll$")]

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def objdump(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def read_def(path):
    """The (ordinal, name) entries of a module-definition file's EXPORTS."""
    entries, in_exports = [], False
    for raw in open(path, encoding="ascii"):
        line = raw.split(";", 1)[0].strip()
        if not line:
            continue
        if re.match(r"^(LIBRARY|NAME|DESCRIPTION|VERSION|HEAPSIZE|STACKSIZE|SECTIONS)\b", line):
            in_exports = False
            continue
        if line == "EXPORTS":
            in_exports = True
            continue
        m = re.match(r"^(\w+)\s+@(\d+)$", line)
        if not in_exports or not m:
            fail(f"{path}: unexpected line {line!r} (expected 'name @ordinal')")
            continue
        entries.append((int(m.group(2)), m.group(1)))
    return entries


class Image:
    """What objdump -p and -h tell of one PE file."""

    def __init__(self, tool, path):
        self.path = path
        self.private = objdump(tool, "-p", path)
        self.headers = objdump(tool, "-h", path)
        m = re.search(r"^ImageBase\s+([0-9a-fA-F]+)", self.private, re.M)
        self.image_base = int(m.group(1), 16)
        self.imports = re.findall(r"^\s*DLL Name: (\S+)", self.private, re.M)
        self.sections = []  # (name, start, end, is_code)
        for m in re.finditer(r"^\s*\d+ (\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+\S+\s+\S+\s+\S+\n\s+(.*)$",
                             self.headers, re.M):
            start, size = int(m.group(3), 16), int(m.group(2), 16)
            self.sections.append((m.group(1), start, start + size, "CODE" in m.group(4)))
        self.has_exports = "There is an export table" in self.private
        self.exports = {}  # name -> (ordinal, address, kind)
        if self.has_exports:
            self._read_exports()

    def _read_exports(self):
        base = int(re.search(r"^Export Address Table -- Ordinal Base (\d+)", self.private, re.M).group(1))
        eat_block = self.private.split("Export Address Table -- Ordinal Base", 1)[1].split("\n\n", 1)[0]
        eat = {}
        for m in re.finditer(r"^\s*\[\s*(\d+)\] \+base\[\s*(\d+)\] ([0-9a-f]+) (Export|Forwarder) RVA",
                             eat_block, re.M):
            eat[int(m.group(2))] = (int(m.group(3), 16), m.group(4))
        self.address_table = eat
        names_block = self.private.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
        for m in re.finditer(r"^\s*\[\s*(\d+)\] (\S+)$", names_block, re.M):
            ordinal = int(m.group(1)) + base
            rva, kind = eat.get(ordinal, (None, None))
            self.exports[m.group(2)] = (ordinal, None if rva is None else rva + self.image_base, kind)

    def code_section(self, address):
        return next((s for s in self.sections if s[1] <= address < s[2] and s[3]), None)


def check_imports(image):
    bad = [d for d in image.imports
           if d.lower() not in SYSTEM_DLLS and not any(p.match(d.lower()) for p in SYSTEM_DLL_PATTERNS)]
    if bad:
        fail(f"{image.path} imports DLLs that are not part of Windows: {', '.join(bad)}")
    print(f"{image.path}: imports {', '.join(image.imports)}")


def check_export_table(image, expected):
    """expected: (ordinal, name) pairs."""
    want = {name: ordinal for ordinal, name in expected}
    for name in sorted(set(image.exports) - set(want)):
        fail(f"{image.path} exports {name}, which is not in the export table")
    for name in sorted(set(want) - set(image.exports)):
        fail(f"{image.path} does not export {name}")
    for name, (ordinal, address, kind) in image.exports.items():
        if name in want and ordinal != want[name]:
            fail(f"{image.path}: {name} has ordinal {ordinal}, not {want[name]}")
        if kind != "Export":
            fail(f"{image.path}: {name} is a {kind or 'missing'} entry, not code of the DLL")
        elif image.code_section(address) is None:
            fail(f"{image.path}: {name} at {address:#x} is not in a code section (data export?)")
    if len(image.address_table) != len(image.exports):
        unnamed = sorted(set(image.address_table) - {o for o, _, _ in image.exports.values()})
        fail(f"{image.path}: ordinals exported without a name: {unnamed}")


class Disassembly:
    """objdump -d of the code: instructions by address, and symbol extents."""

    INSN = re.compile(r"^\s*([0-9a-f]+):\s+(.*?)\s*$")
    LABEL = re.compile(r"^([0-9a-f]+) <(.+)>:$")

    def __init__(self, tool, path):
        self.text = {}  # address -> instruction text
        self.labels = {}  # address -> symbol
        for line in objdump(tool, "-d", "--no-show-raw-insn", path).splitlines():
            m = self.LABEL.match(line)
            if m:
                self.labels[int(m.group(1), 16)] = m.group(2)
                continue
            m = self.INSN.match(line)
            if m and m.group(2) and m.group(2) != "...":
                self.text[int(m.group(1), 16)] = m.group(2)
        self.addresses = sorted(self.text)
        self.seen = set()  # the instructions that the last returns() walked
        self.index = {a: i for i, a in enumerate(self.addresses)}
        self.label_starts = sorted(self.labels)
        if not self.labels:
            fail(f"{path} has no symbol table: function extents cannot be told")

    def extent(self, address):
        """The symbol that holds address, and the address where the next begins."""
        import bisect
        i = bisect.bisect_right(self.label_starts, address) - 1
        start = self.label_starts[i] if i >= 0 else None
        end = self.label_starts[i + 1] if i + 1 < len(self.label_starts) else float("inf")
        return (self.labels.get(start, "?"), start, end)

    @staticmethod
    def mnemonic(insn):
        words = insn.split()
        while words and words[0] in ("rep", "repz", "repe", "repnz", "repne", "bnd", "notrack", "data16",
                                     "ds", "cs", "lock"):
            words = words[1:]
        return (words[0] if words else ""), " ".join(words[1:])

    def returns(self, entry):
        """Every return reachable from entry by following the code: conditional
        branches both ways, jumps to their targets (a tail call continues in the
        callee, whose returns then return to the caller), calls to the next
        instruction. Returns ([(address, popped bytes)], [notes])."""
        found, notes, seen, work = set(), [], self.seen, [entry]
        seen.clear()
        while work:
            address = work.pop()
            symbol, start, end = self.extent(address)
            while address is not None and address not in seen:
                if address not in self.text or not (start is not None and start <= address < end):
                    break
                seen.add(address)
                op, operands = self.mnemonic(self.text[address])
                i = self.index[address]
                following = self.addresses[i + 1] if i + 1 < len(self.addresses) else None
                if op in ("ret", "retl"):
                    found.add((address, int(operands.lstrip("$"), 16) if operands else 0))
                    break
                if op in ("lret", "iret", "hlt", "ud2", "int3"):
                    break
                target = re.match(r"^([0-9a-f]+)\b", operands)
                if op in ("jmp", "jmpl"):
                    if target:
                        address = int(target.group(1), 16)
                        if not start <= address < end:
                            notes.append(f"jumps on into {self.extent(address)[0]}")
                            work.append(address)
                            break
                        continue
                    # An indirect jump (a switch table): its targets are not
                    # known, so follow the code from every instruction of the
                    # function, a superset of what the jump can reach.
                    notes.append(f"indirect jump in {symbol}: every instruction of it followed")
                    for a in self.addresses[self.index.get(start, i):]:
                        if a >= end:
                            break
                        work.append(a)
                    break
                if (op.startswith("j") or op.startswith("loop")) and target:
                    work.append(int(target.group(1), 16))
                address = following
        return sorted(found), notes


def check_conventions(image, disassembly, expected):
    """Returns {name: bytes popped} as read from the DLL."""
    popped = {}
    print(f"\n{image.path}: returns reachable from each export")
    print(f"  {'ord':>3}  {'export':<20} {'address':<10} {'symbol':<26} returns")
    for ordinal, name, pop in expected:
        if name not in image.exports:
            continue
        address = image.exports[name][1]
        symbol = disassembly.labels.get(address)
        if symbol is None:
            fail(f"{name}: the export address {address:#x} starts no function")
            continue
        rets, notes = disassembly.returns(address)
        shown = ", ".join(f"ret ${n:#x}" if n else "ret" for n in sorted({n for _, n in rets})) or "none"
        print(f"  {ordinal:>3}  {name:<20} {address:#010x} {symbol:<26} {shown}"
              f"  ({len(rets)} ret{'s' if len(rets) != 1 else ''}{'; ' + '; '.join(dict.fromkeys(notes)) if notes else ''})")
        want = pop or 0
        if not rets:
            fail(f"{name}: no return reachable from its entry")
        elif any(n != want for _, n in rets):
            fail(f"{name}: returns pop {sorted({n for _, n in rets})} bytes, expected {want} "
                 f"({'stdcall' if pop is not None else 'cdecl'})")
        decorated = re.match(r"^_(\w+?)(?:@(\d+))?$", symbol)
        if decorated and decorated.group(1) == name:
            suffix = decorated.group(2)
            if (int(suffix) if suffix else None) != pop:
                fail(f"{name}: symbol {symbol} does not match {'stdcall ' + str(pop) if pop is not None else 'cdecl'}")
        if rets:
            popped[name] = rets[0][1]
    return popped


def check_entry_point(disassembly):
    """DllMain, stdcall with three arguments, returns TRUE and does nothing else:
    its whole reachable code sets the result to 1 and returns."""
    entry = next((a for a, s in disassembly.labels.items() if s == "_DllMain@12"), None)
    if entry is None:
        fail("no _DllMain@12 (stdcall, 12 bytes of arguments) in the DLL")
        return
    disassembly.returns(entry)
    code = [disassembly.text[a] for a in sorted(disassembly.seen)]
    print(f"\n  DllMain: {' ; '.join(' '.join(i.split()) for i in code)}")
    if [" ".join(i.split()) for i in code] != ["mov $0x1,%eax", "ret $0xc"]:
        fail("DllMain does more than return TRUE")


# x87 instructions that compute or round: on 32-bit x86 they would carry
# intermediate results in 80-bit precision (or round by the x87 control word),
# where the library computes in IEEE double with every operation rounded.
# Loads and stores (fld, fstp) are exact for doubles and carry double results
# of the 32-bit ABI; they are allowed.
X87_ARITHMETIC = re.compile(r"^f(?:i?(?:add|sub|subr|mul|div|divr)p?|sqrt|prem1?|scale|2xm1|yl2x(?:p1)?|sin|cos|"
                            r"sincos|ptan|patan|rndint|istt?p?)[slqt]{0,2}$")


def check_no_x87(image, disassembly):
    """No function of the library's own (namespace brenvik, the exports) does
    x87 arithmetic."""
    own = {n for _, n, _ in EXPORTS}
    by_symbol = {}
    for address in disassembly.addresses:
        symbol, start, _ = disassembly.extent(address)
        name = re.sub(r"^_(\w+?)(?:@\d+)?$", r"\1", symbol)
        if not (symbol.startswith("__ZN7brenvik") or name in own):
            continue
        op, _ = disassembly.mnemonic(disassembly.text[address])
        if X87_ARITHMETIC.match(op):
            by_symbol.setdefault(symbol, set()).add(op)
    for symbol, ops in sorted(by_symbol.items()):
        fail(f"{image.path}: {symbol} does x87 arithmetic ({', '.join(sorted(ops))}), not IEEE double")
    if not by_symbol:
        print("  no x87 arithmetic in the library's own functions")


VB_BYTES = {"String": 4, "Long": 4, "Double": 8}
C_TO_VB = {"pointer": "String", "int32_t": "Long", "double": "Double"}


def header_parameters(path):
    """{name: (convention, [VB type of each parameter])} from the C header."""
    text = open(path, encoding="utf-8").read()
    decls = {}
    for m in re.finditer(r"BRENVIK_API\s+([\w\s*]+?)\s+(BRENVIK_VB|BRENVIK_CDECL)\s+(\w+)\s*\(([^)]*)\)", text):
        types = []
        for param in m.group(4).split(","):
            param = param.strip()
            if param in ("", "void"):
                continue
            kind = "pointer" if "*" in param else param.split()[0]
            types.append(C_TO_VB.get(kind, "?" + kind))
        decls[m.group(3)] = (m.group(2), types, " ".join(m.group(1).split()))
    return decls


def vb_declarations(path):
    """{export name: (lib, [(ByVal?, type)], result type)} from a VB module."""
    text = open(path, encoding="utf-8").read().replace(" _\n", " ")
    decls = {}
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("'") or "Declare " not in line:
            continue
        m = re.match(r'^(?:(?:Public|Private)\s+)?Declare\s+(?:PtrSafe\s+)?(Function|Sub)\s+(\w+)\s+Lib\s+"([^"]+)"'
                     r'(?:\s+Alias\s+"([^"]+)")?\s*\((.*)\)(?:\s+As\s+(\w+))?\s*$', line)
        if not m:
            fail(f"{path}: cannot read declaration {line!r}")
            continue
        params = []
        for p in filter(None, (s.strip() for s in m.group(5).split(","))):
            pm = re.match(r"^(ByVal\s+|ByRef\s+)?(\w+)\s+As\s+(\w+)$", p)
            params.append((bool(pm and pm.group(1) and pm.group(1).startswith("ByVal")),
                           pm.group(3) if pm else "?"))
        decls[m.group(4) or m.group(2)] = (m.group(3), params, m.group(6) if m.group(1) == "Function" else None)
    return decls


def check_vb(vb_path, header_path, expected, popped):
    header = header_parameters(header_path)
    vb = vb_declarations(vb_path)
    stdcall = [name for _, name, pop in EXPORTS if pop is not None]
    print(f"\n{vb_path}: declarations against the header and the DLL's returns")
    for name in sorted(set(vb) - set(stdcall)):
        fail(f"{vb_path} declares {name}, which is not a stdcall export of brenvik.dll")
    for _, name, pop in EXPORTS:
        if name not in header:
            fail(f"{header_path} does not declare {name}")
            continue
        convention, c_types, c_result = header[name]
        if convention != ("BRENVIK_VB" if pop is not None else "BRENVIK_CDECL"):
            fail(f"{header_path}: {name} is declared {convention}")
        if pop is not None and sum(VB_BYTES.get(t, 0) for t in c_types) != pop:
            fail(f"{header_path}: the parameters of {name} take {c_types}, not {pop} bytes")
        if pop is None:
            continue
        if c_result != "int32_t":
            fail(f"{header_path}: {name}, a stdcall export, must return int32_t, not {c_result}")
        if name not in vb:
            fail(f"{vb_path} does not declare {name}")
            continue
        lib, params, result = vb[name]
        types = [t for _, t in params]
        vb_bytes = sum(VB_BYTES.get(t, 0) for t in types)
        dll = popped.get(name)
        print(f"  {name:<20} ({', '.join(types)}) = {vb_bytes} bytes; the DLL pops {dll}")
        if lib.lower() not in ("brenvik.dll", "brenvik"):
            fail(f"{vb_path}: {name} is declared in {lib!r}, not brenvik.dll")
        if result != "Long":
            fail(f"{vb_path}: {name} must be a Function returning Long")
        if not all(byval for byval, _ in params) or any(t not in VB_BYTES for t in types):
            fail(f"{vb_path}: every parameter of {name} must be ByVal String, Long or Double")
        if types != c_types:
            fail(f"{vb_path}: {name} takes ({', '.join(types)}), the header ({', '.join(c_types)})")
        if dll is None:
            fail(f"{vb_path}: {name}: no return read from the DLL to compare with")
        elif vb_bytes != dll:
            fail(f"{vb_path}: {name} passes {vb_bytes} bytes, the DLL's returns pop {dll}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--program", action="append", default=[], help="an .exe of the same build")
    parser.add_argument("--def", dest="def_file", required=True, help="the module-definition file")
    parser.add_argument("--map", help="the Linux version script, which must export the same names")
    parser.add_argument("--conventions", action="store_true", help="prove conventions (32-bit build)")
    parser.add_argument("--vb", help="Visual Basic declarations module to check")
    parser.add_argument("--header", help="the C header (with --vb)")
    args = parser.parse_args()

    full = [(o, n) for o, n, _ in EXPORTS]
    if read_def(args.def_file) != full:
        fail(f"{args.def_file} does not list exactly the export table: {read_def(args.def_file)}")
    if args.map:
        # The Linux build's version script exports the same names.
        text = open(args.map, encoding="ascii").read()
        names = re.findall(r"^\s*(\w+);", text.split("global:", 1)[1].split("local:", 1)[0], re.M)
        if sorted(names) != sorted(n for _, n in full):
            fail(f"{args.map} exports {sorted(names)}, not the export table")
    expected = EXPORTS

    dll = Image(args.objdump, args.dll)
    print(f"{dll.path}: export table (ordinal, name, address)")
    for name, (ordinal, address, kind) in sorted(dll.exports.items(), key=lambda e: e[1][0]):
        print(f"  {ordinal:>3}  {name:<20} {address:#010x}  {kind} RVA")
    check_export_table(dll, [(o, n) for o, n, _ in expected])
    check_imports(dll)
    for path in args.program:
        program = Image(args.objdump, path)
        check_imports(program)
        if program.has_exports:
            fail(f"{path} has an export table: {sorted(program.exports)}")

    popped = {}
    if args.conventions:
        disassembly = Disassembly(args.objdump, args.dll)
        popped = check_conventions(dll, disassembly, expected)
        check_entry_point(disassembly)
        check_no_x87(dll, disassembly)
    if args.vb:
        check_vb(args.vb, args.header, expected, popped)

    if failures:
        print(f"\n{len(failures)} check(s) failed for {args.dll}")
        return 1
    print(f"\n{args.dll}: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
