"""Pages of the documentation written at build time from the program itself.

- ``_generated/options.md``: every option of quorvex-run, from its ``--help``
  text (the program of the build: QUORVEX_RUN, else out/x86_64/apps/quorvex-run).
  `options_source()` is the one place that says where the options come from.
- ``_generated/exports.md``: the 28 exports and the types of
  ``src/library/quorvex.h``, as C-domain entries.
- `fill_later_pages`: the index's last table of contents lists every
  top-level page that no other table names, so pages added later appear.
"""
from __future__ import annotations

import os
import re
import subprocess
from pathlib import Path
from typing import List, Tuple

DOCS = Path(__file__).resolve().parent
ROOT = DOCS.parent
HEADER = ROOT / "src" / "library" / "quorvex.h"
LATER_PAGES_MARKER = "<!-- later pages -->"


def quorvex_run() -> Path:
    program = Path(os.environ.get("QUORVEX_RUN", ROOT / "out" / "x86_64" / "apps" / "quorvex-run"))
    if not program.is_file():
        raise RuntimeError(f"{program} not found: build it first (scripts/build-docs.sh does), or set QUORVEX_RUN")
    return program


def options_source() -> str:
    """The text the option reference is made from: quorvex-run's help."""
    done = subprocess.run([str(quorvex_run()), "--help"], capture_output=True, text=True, check=True)
    return done.stdout


def parse_help(text: str) -> Tuple[str, List[Tuple[str, List[Tuple[str, str]]]]]:
    """The help text's introduction and its groups of (option, description)."""
    lines = text.rstrip("\n").split("\n")
    intro: List[str] = []
    groups: List[Tuple[str, List[Tuple[str, str]]]] = []
    tail: List[str] = []
    pending = ""
    for line in lines:
        if groups and not line.strip():
            groups.append(("", []))  # a blank line closes the option list
            continue
        if groups and not line.startswith(" ") and not line.rstrip().endswith(":") and groups[-1][0]:
            pending = (pending + " " + line.strip()).strip()  # a group title over more lines
        elif not line.startswith(" ") and line.rstrip().endswith(":") and line.strip():
            groups.append(((pending + " " + line.strip()).strip().rstrip(":"), []))
            pending = ""
        elif groups and groups[-1][0] == "" and not groups[-1][1]:
            tail.append(line)
        elif groups and line.startswith("  --"):
            found = re.match(r"  (--[\w-]+(?: (?:[A-Z\[]\S*|[a-z](?:,[a-z])+|[a-z](?=\s\s|$)|\w+(?:\|\w+)+))?)(?:\s+(.*))?$",
                             line)
            if not found:
                raise ValueError(f"cannot read the option line {line!r}")
            groups[-1][1].append((found.group(1), found.group(2) or ""))
        elif groups and line.startswith("   ") and groups[-1][1]:
            name, description = groups[-1][1][-1]
            groups[-1][1][-1] = (name, (description + " " + line.strip()).strip())
        else:
            intro.append(line)
    groups = [g for g in groups if g[0] or g[1]]
    return "\n".join(intro + [""] + tail).strip(), groups


def _plain(text: str) -> str:
    """Help text as Markdown that shows it literally (no emphasis from _Move_, no HTML from <S>)."""
    return re.sub(r"([\\`*_<>\[\]|])", r"\\\1", text)


def options_markdown(text: str) -> str:
    intro, groups = parse_help(text)
    usage, _, rest = intro.partition("\n")
    out = ["# Every option of quorvex-run", "",
           "Generated from `quorvex-run --help` when the documentation is built, so it lists exactly what",
           "the program accepts. `quorvex-run --version` prints the version.", "",
           "```text", usage, "```", "", _plain(rest.strip()), ""]
    for title, options in groups:
        out += [f"## {_plain(title)}", ""]
        for name, description in options:
            out += [f"`{name}`", f": {_plain(description)}", ""]
    return "\n".join(out)


def exports_markdown(header: str) -> str:
    """The C interface: each section of quorvex.h with its exports."""
    out = ["# The C interface: the 28 exports", "",
           "Generated from `src/library/quorvex.h` (installed as `include/quorvex/quorvex.h`) when the",
           "documentation is built. How a host calls them: [](howto/own-host.md).", ""]
    lead = re.match(r"/\*(.*?)\*/", header, re.S)
    if lead:
        out += ["```text", "\n".join(line.strip().lstrip("* ").rstrip() if line.strip() != "*" else ""
                                     for line in lead.group(1).strip().split("\n")), "```", ""]
    types = re.search(r"(/\* Largest half edge.*?)#ifdef __cplusplus", header, re.S)
    if not types:
        raise ValueError("quorvex.h: the block of types was not found")
    out += ["## Types", "", "```c", types.group(1).strip(), "```", ""]
    count = 0
    for section, body in re.findall(r"/\* --- (.*?) ---(.*?)(?=/\* --- |#ifdef __cplusplus\n\}|\Z)", header, re.S):
        title = section.strip().split("\n")[0].rstrip(" *")
        out += [f"## {title}", ""]
        note = re.match(r"\s*(.*?)\*/", body, re.S)
        if note and note.group(1).strip():
            out += [" ".join(line.strip().lstrip("* ") for line in note.group(1).split("\n")).strip(), ""]
        for declaration in re.findall(r"QV_API (.*?);", body, re.S):
            signature = " ".join(declaration.split())
            out += ["```{c:function} " + signature, "```", ""]
            count += 1
    if count != 28:
        raise ValueError(f"quorvex.h declares {count} exports, the reference expects 28")
    return "\n".join(out)


def write_generated(directory: Path) -> None:
    directory.mkdir(exist_ok=True)
    pages = {"options.md": options_markdown(options_source()),
             "exports.md": exports_markdown(HEADER.read_text())}
    for name, text in pages.items():
        path = directory / name
        if not path.is_file() or path.read_text() != text:  # unchanged pages keep their time stamp
            path.write_text(text)


def later_pages(index_text: str) -> List[str]:
    """Top-level pages that the index's tables of contents do not name."""
    named = set(re.findall(r"^([\w/-]+)$", index_text, re.M))
    return sorted(p.stem for p in DOCS.glob("*.md") if p.stem not in named and p.stem != "index")


def fill_later_pages(app, docname: str, source: List[str]) -> None:
    if docname != "index" or LATER_PAGES_MARKER not in source[0]:
        return
    pages = later_pages(source[0])
    toc = "```{toctree}\n:caption: More\n:maxdepth: 1\n\n" + "\n".join(pages) + "\n```\n" if pages else ""
    source[0] = source[0].replace(LATER_PAGES_MARKER, toc)
