"""report.html of a run: what was simulated, the results with their error
bars, the figures with captions, the parameters and the command that
reproduces the run."""
from __future__ import annotations

import html
import math
import shlex
from typing import Dict, List, Sequence, Tuple

from .plots import Figure, _quantity, _summary, equilibration_cut, format_with_error, temperature_of
from .readers import Run

NOT_TRUSTWORTHY = ("* The error bar is not trustworthy: after the equilibration cut the time series "
                   "holds fewer than 20 independent blocks, so the blocking estimate of the error has "
                   "not levelled off and is probably too small. Run longer or sample more often.")

# Results shown, in this order; acceptances go to their own table.
RESULT_ORDER = ("H_per_molecule", "energy", "aggregates", "largest_aggregate", "free_chains",
                "mean_aggregation", "R2", "r2", "Rg2", "rg2", "tail_tail", "head_head")


def quantity_html(column: str) -> str:
    """'name (unit)' of a result as HTML."""
    _, name, unit, _ = _quantity(column)
    unit = unit.replace("$a^2$", "a²")
    return html.escape(name) + (f" ({html.escape(unit)})" if unit else "")


def chain_html(heads: int, segments: int) -> str:
    return f"H<sub>{heads}</sub>T<sub>{segments - heads}</sub>"


def result_cell(entry: dict) -> Tuple[str, bool]:
    """The text of one result and whether it carries the not-trustworthy mark."""
    error = entry.get("error")
    if not isinstance(error, (int, float)) or not math.isfinite(error):
        return f"{format_with_error(entry['mean'], None)} (no error bar: {entry.get('note', 'too few samples')})", False
    text = format_with_error(entry["mean"], error)
    if entry.get("trustworthy") is False:
        return text + " *", True
    return text, False


def results_rows(results: dict) -> Tuple[List[Tuple[str, str]], List[Tuple[str, str]], bool]:
    """(observables, move acceptances, any not trustworthy): entries without a
    value (move types the run did not use) are left out."""
    def usable(key: str) -> bool:
        entry = results.get(key)
        return isinstance(entry, dict) and isinstance(entry.get("mean"), (int, float))

    flagged = False
    rows, moves = [], []
    keys = [k for k in RESULT_ORDER if k in results] + \
        [k for k in results if k not in RESULT_ORDER and k not in ("temperature", "H")]
    for key in keys:
        if not usable(key):
            continue
        text, mark = result_cell(results[key])
        flagged |= mark
        name = quantity_html(key)
        (moves if key.startswith("acceptance_") else rows).append((name, text))
    return rows, moves, flagged


def _table(rows: Sequence[Tuple[str, str]], head: Tuple[str, str] = ("quantity", "value")) -> str:
    body = "".join(f"<tr><td>{a}</td><td class='num'>{html.escape(b)}</td></tr>" for a, b in rows)
    return f"<table><thead><tr><th>{head[0]}</th><th>{head[1]}</th></tr></thead><tbody>{body}</tbody></table>"


def parameters(run: Run) -> List[Tuple[str, str]]:
    """The run's parameters, once: summary.json's when present, else the run files'."""
    summary = _summary(run)
    params = (summary or {}).get("parameters")
    if isinstance(params, dict):
        rows = [(html.escape(k.replace("_", " ")), f"{v:g}" if isinstance(v, float) else str(v))
                for k, v in sorted(params.items())]
        for key in ("seed", "temperature", "version"):
            if key in (summary or {}):
                rows.append((key, str(summary[key])))
    else:
        d = run.description
        rows = [(html.escape(line.label or name), f"{line.value:g}") for name, line in zip(d.as_dict(), d.init)]
    d = run.description
    if d.strategy is not None:
        rows.append(("move thresholds (_strategy.dat)", ",".join(f"{v:g}" for v in d.strategy)))
    return rows


def command(run: Run) -> str:
    """The quorvex-run command that repeats the run in a fresh directory."""
    d = run.description
    summary = _summary(run) or {}
    params = summary.get("parameters", {}) if isinstance(summary.get("parameters"), dict) else {}
    args = ["quorvex-run", "--molecules", d.molecules, "--segments", d.segments, "--heads", d.heads,
            "--edge", d.edge, "--sweeps", d.sweeps, "--interval", d.interval,
            "--e-tail", f"{d.e_tail:g}", "--e-head", f"{d.e_head:g}"]
    if d.strategy is not None:
        args += ["--strategy", ",".join(f"{v:g}" for v in d.strategy)]
    t = temperature_of(run)
    if t is not None:
        args += ["--temperature", f"{t:g}"]
    if params.get("driver") not in (None, "thermal"):
        args += ["--driver", params["driver"]]
    if params.get("anneal_sweeps"):
        args += ["--anneal", f"{params['anneal_start']:g},{t:g},{params['anneal_sweeps']}"]
    if "sample_every" in params:
        args += ["--sample-every", params["sample_every"]]
    if "equilibration_sweeps" in params:
        args += ["--equilibrate", params["equilibration_sweeps"]]
    if "seed" in summary:
        args += ["--seed", summary["seed"]]
    args.append(run.directory.name)
    return " ".join(shlex.quote(str(a)) for a in args)


def what_was_simulated(run: Run) -> str:
    d = run.description
    side = 2 * d.edge + 1
    fraction = d.molecules * d.segments / side ** 3
    t = temperature_of(run)
    at = f" at k<sub>B</sub>T = {t:g} ε" if t is not None else ""
    return (f"Lattice Monte Carlo of {d.molecules} amphiphilic chains {chain_html(d.heads, d.segments)} "
            f"({d.heads} head and {d.segments - d.heads} tail segments) in a periodic simple-cubic box of "
            f"{side}³ sites (volume fraction {100 * fraction:.3g} %){at}, with contact energies "
            f"{d.e_tail:g} ε between tail segments and {d.e_head:g} ε between head segments, "
            f"over {d.sweeps} sweeps of {d.molecules * d.segments} moves each.")


def title(run: Run) -> str:
    d = run.description
    t = temperature_of(run)
    at = f" at k<sub>B</sub>T = {t:g} ε" if t is not None else ""
    return f"{d.molecules} {chain_html(d.heads, d.segments)} surfactant chains in a {2 * d.edge + 1}³ box{at}"


def captions(run: Run, figures: Dict[str, Figure]) -> Dict[str, str]:
    """A caption per figure, with what it shows and where its numbers come from."""
    out = {}
    if "time_series" in figures:
        data = figures["time_series"].quorvex_data
        cut = data.get("cut")
        text = ("Time series of the run against Monte Carlo sweeps. ")
        if cut is not None:
            text += (f"The grey region before the dashed line (sweep {cut:g}) is left out as equilibration; "
                     "the horizontal line and band are the production mean ± standard error by blocking "
                     "(hatched where the error bar is not trustworthy).")
        else:
            text += "Computed from the snapshots: no time series and no error bars in this directory."
        out["time_series"] = text
    if "aggregation_distribution" in figures:
        data = figures["aggregation_distribution"].quorvex_data
        err = data.get("error_source")
        out["aggregation_distribution"] = (
            "Aggregation-number distribution: top, the fraction of aggregates with n molecules; bottom, the "
            "fraction of molecules in aggregates of n. Free chains (n = 1, orange) are called out. "
            f"Fractions from {data['source']}; " +
            (f"error bars from {err}." if err else "no error bars (a single snapshot)."))
    if "radial_distribution" in figures:
        steps = figures["radial_distribution"].quorvex_data["steps"]
        out["radial_distribution"] = (
            "Pair distribution g(r) of segments on different chains, per pair of kinds, normalised by the "
            "pairs a uniform placement would put at that distance (the lattice vectors of the periodic box in "
            f"each shell), on a logarithmic scale; dotted: the ideal g = 1. Mean over {len(steps)} "
            f"snapshot{'s' if len(steps) > 1 else ''} (sweeps {', '.join(map(str, steps))})"
            + (", error bars the standard error over them." if len(steps) > 1 else ", no error bars."))
    if "configuration" in figures:
        step = figures["configuration"].quorvex_data["step"]
        out["configuration"] = (
            f"The configuration at sweep {step}: every aggregate drawn whole across the periodic boundary, "
            "one colour per aggregate, free chains grey; heads as large outlined dots, tails small; the grey "
            "frame is the box.")
    return out


LOAD_CHECK = ("<script>window.addEventListener('load',function(){var n=0,bad=[];"
              "document.querySelectorAll('figure img').forEach(function(i){"
              "if(i.complete&&i.naturalWidth>0){n++;}else{bad.push(i.getAttribute('src'));"
              "i.insertAdjacentHTML('afterend','<p class=\"missing\">figure '+i.getAttribute('src')+"
              "' is missing</p>');}});"
              "document.body.setAttribute('data-figures-loaded',n);"
              "document.body.setAttribute('data-figures-missing',bad.join(' '));});</script>")


def report_html(run: Run, figures: Dict[str, Figure], extra_sections: str = "") -> str:
    """The report page of a single run."""
    summary = _summary(run)
    heading = title(run)
    parts = [f"<h1>{heading}</h1>", f"<p class='lead'>{what_was_simulated(run)}</p>"]
    parts.append("<h2>Results</h2>")
    if summary is not None and isinstance(summary.get("results"), dict):
        rows, moves, flagged = results_rows(summary["results"])
        cut = equilibration_cut(summary)
        parts.append(f"<p>Means over the production part of the run (after sweep {cut:g}) ± standard error "
                     "by blocking; digits as the error bar allows.</p>" if cut is not None else "")
        parts.append(_table(rows))
        if moves:
            parts.append("<h3>Acceptance of the move types used</h3>" + _table(moves, ("move", "acceptance")))
        if flagged:
            parts.append(f"<p class='note'>{html.escape(NOT_TRUSTWORTHY)}</p>")
    else:
        parts.append("<p>No summary.json in this run directory, so no results with error bars: the figures "
                     "come from the run's snapshots.</p>")
    parts.append(extra_sections)
    parts.append("<h2>Figures</h2>")
    for name, caption in captions(run, figures).items():
        parts.append(f"<figure id='{name}'><img src='{name}.png' alt='{name}'>"
                     f"<figcaption><b>{name.replace('_', ' ').capitalize()}.</b> {html.escape(caption)} "
                     f"Vector version: <a href='{name}.pdf'>{name}.pdf</a>.</figcaption></figure>")
    parts.append("<h2>Parameters</h2>" + _table(parameters(run), ("parameter", "value")))
    first = ((summary or {}).get("parameters") or {}).get("first_sweep")
    if isinstance(first, (int, float)) and first > 0:
        parts.append(f"<p class='note'>This run continued an earlier one from sweep {first:g} (--resume); the "
                     "command below starts a run of the same description from the beginning.</p>")
    parts.append("<h2>Reproduce</h2><p>In a fresh directory, with the same library and program version:</p>"
                 f"<pre>{html.escape(command(run))}</pre>"
                 f"<pre>python3 -m quorvex plot {html.escape(run.directory.name)}</pre>")
    return page(heading, "".join(parts))


def page(heading: str, body: str) -> str:
    title_text = html.unescape(heading.replace("<sub>", "").replace("</sub>", ""))
    return ("<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'>"
            f"<title>{html.escape(title_text)}</title><style>"
            "body{font-family:sans-serif;max-width:52em;margin:2em auto;padding:0 1em;line-height:1.45;color:#222}"
            "table{border-collapse:collapse;margin:0.5em 0}th,td{padding:0.15em 0.8em;text-align:left;"
            "border-bottom:1px solid #ddd}td.num{font-variant-numeric:tabular-nums;white-space:nowrap}"
            "figure{margin:1.5em 0}img{max-width:100%}figcaption{font-size:0.9em;color:#444}"
            "pre{background:#f4f4f4;padding:0.5em;overflow-x:auto}.note,.missing{color:#a33}.lead{font-size:1.05em}"
            f"</style>{LOAD_CHECK}</head><body>{body}</body></html>\n")
