#!/usr/bin/env python3
"""Writes Core/Deskstrip/DeskstripBandFits.cpp: the deskstrip equaliser's six band tables per revision.

Only some rows were measured (MEASURED below); every other row follows one rule, per field:

    value(table, revision, frequency, Q, |G|) = anchor(table, revision, |G|)
                                              x frequencyLaw(table, frequency, |G|)
                                              x qLaw(table, Q)

- anchor: the measured row at the table's first frequency (and Q 3 for the mid bells). A gain that was
  not measured there takes the other gain's row times the other revision's ratio between the two gains.
  A revision with no measured row in a table takes the other revision's anchor times the ratio between
  the revisions measured on tables of its kind (bells for bells, shelves for shelves).
- frequencyLaw, qLaw: 1 at the anchor; through the measured rows geometrically in log frequency (log Q),
  held beyond the last measured point. A law measured at one gain only serves both; a table without a
  measured Q law borrows its sibling's (the low-mid bell the high-mid bell's).
- Every table holds the same row at -G and +G; tiltScale is 0 except in the high-frequency bell.

Measured rows therefore come out exactly. Run from the repository root:
    python3 tools/fits/deskstrip_band_fits.py > Core/Deskstrip/DeskstripBandFits.cpp
"""
import math

FIELDS = 4  # frequencyScale, gainScale, q, tiltScale

TABLES = {
    # name: (frequency grid, gain grid, Q grid or None)
    "highBell": ([1500, 8000, 16000], [7.5, 15], None),
    "highShelf": ([1500, 3500, 8000, 16000], [-15, -7.5, 7.5, 15], None),
    "highMidBell": ([600, 1880, 7000], [-15, -7.5, 7.5, 15], [3, 1.5, 0.5]),
    "lowMidBell": ([200, 850, 2500], [-15, -7.5, 7.5, 15], [3, 1.5, 0.5]),
    "lowBell": ([30, 200, 450], [-15, 7.5, 15], None),
    "lowShelf": ([30, 75, 200, 450], [-15, -7.5, 7.5, 15], None),
}
KIND = {"highBell": "bell", "highMidBell": "bell", "lowMidBell": "bell", "lowBell": "bell",
        "highShelf": "shelf", "lowShelf": "shelf"}
Q_SIBLING = {"lowMidBell": "highMidBell"}
REVISIONS = ["BROWN", "BLACK"]

# (table, revision, frequency, Q or None, |G|): full row; or a tuple of (field index, value) for a
# partly measured row (the high shelf's gain scale at 8 kHz).
MEASURED = {
    ("highBell", "BROWN", 1500, None, 7.5): (0.841181, 0.900851, 0.322011, 0.210395),
    ("highBell", "BROWN", 1500, None, 15): (0.776784, 1.08151, 0.264012, 0.331988),
    ("highBell", "BROWN", 16000, None, 15): (0.494135, 1.01956, 0.349073, 0.830666),
    ("highBell", "BLACK", 1500, None, 7.5): (0.88349, 1.03578, 0.434726, 0.199083),
    ("highShelf", "BROWN", 1500, None, 15): (0.300273, 0.956968, 0.461596, 0.0),
    ("highShelf", "BROWN", 1500, None, 7.5): (0.394584, 0.777635, 0.494799, 0.0),
    ("highMidBell", "BROWN", 600, 3, 15): (1.07975, 1.03167, 0.453313, 0.0),
    ("highMidBell", "BROWN", 600, 3, 7.5): (1.07476, 0.757459, 0.604497, 0.0),
    ("highMidBell", "BROWN", 600, 1.5, 15): (1.09014, 1.01396, 0.289724, 0.0),
    ("lowMidBell", "BROWN", 200, 3, 15): (1.03258, 0.939032, 0.451121, 0.0),
    ("lowMidBell", "BROWN", 200, 3, 7.5): (1.02571, 0.718927, 0.5898, 0.0),
    ("lowBell", "BROWN", 30, None, 15): (1.23315, 0.965696, 0.327489, 0.0),
    ("lowBell", "BROWN", 30, None, 7.5): (1.2364, 0.760616, 0.438325, 0.0),
    ("lowBell", "BLACK", 30, None, 15): (1.22257, 1.34603, 0.885378, 0.0),
    ("lowShelf", "BROWN", 30, None, 15): (2.49054, 0.977963, 0.451819, 0.0),
    ("lowShelf", "BROWN", 30, None, 7.5): (1.88546, 0.769929, 0.487469, 0.0),
    ("lowShelf", "BLACK", 30, None, 15): (4.09036, 1.0731, 0.44178, 0.0),
}
PARTIAL = {
    ("highShelf", "BROWN", 8000, None, 7.5): ((1, 0.737901),),
    ("highShelf", "BROWN", 8000, None, 15): ((1, 0.928771),),
}


def measured(table, rev, f, q, g):
    return MEASURED.get((table, rev, f, q, g))


def gains(table):
    return sorted({abs(g) for g in TABLES[table][1]})


def first_q(table):
    qs = TABLES[table][2]
    return qs[0] if qs else None


def revision_ratio(kind, field):
    """Geometric mean of BLACK / BROWN over the anchors measured in both revisions on tables of a kind."""
    ratios = []
    for table in TABLES:
        if KIND[table] != kind:
            continue
        f0, q0 = TABLES[table][0][0], first_q(table)
        for g in gains(table):
            a, b = measured(table, "BROWN", f0, q0, g), measured(table, "BLACK", f0, q0, g)
            if a and b and a[field] != 0.0:
                ratios.append(b[field] / a[field])
    return math.exp(sum(map(math.log, ratios)) / len(ratios)) if ratios else 1.0


def anchor(table, rev, g, field):
    f0, q0 = TABLES[table][0][0], first_q(table)
    row = measured(table, rev, f0, q0, g)
    if row:
        return row[field]
    other_rev = "BLACK" if rev == "BROWN" else "BROWN"
    if any(measured(table, rev, f0, q0, h) for h in gains(table)):
        h = next(h for h in gains(table) if measured(table, rev, f0, q0, h))
        a, b = measured(table, other_rev, f0, q0, g), measured(table, other_rev, f0, q0, h)
        return measured(table, rev, f0, q0, h)[field] * (a[field] / b[field] if b[field] != 0.0 else 1.0)
    ratio = revision_ratio(KIND[table], field) if rev == "BLACK" else 1.0 / revision_ratio(KIND[table], field)
    return anchor(table, other_rev, g, field) * ratio


def geometric_law(points, x):
    """points: [(axis value, ratio)] including the anchor (ratio 1); log-axis geometric interpolation, held outside."""
    points = sorted(points)
    if x <= points[0][0]:
        return points[0][1]
    if x >= points[-1][0]:
        return points[-1][1]
    for (xa, ra), (xb, rb) in zip(points, points[1:]):
        if xa <= x <= xb:
            t = math.log(x / xa) / math.log(xb / xa)
            return ra * (rb / ra) ** t if ra > 0 and rb > 0 else ra + (rb - ra) * t


def frequency_points(table, g, field):
    f0, q0 = TABLES[table][0][0], first_q(table)
    pts = {}
    for rev in REVISIONS:
        base = measured(table, rev, f0, q0, g)
        for f in TABLES[table][0][1:]:
            row = measured(table, rev, f, q0, g)
            if base and row and base[field] != 0.0:
                pts[f] = row[field] / base[field]
            part = PARTIAL.get((table, rev, f, q0, g))
            if base and part:
                for index, value in part:
                    if index == field:
                        pts[f] = value / base[field]
    return pts


def frequency_law(table, f, g, field):
    pts = frequency_points(table, g, field)
    if not pts:  # measured at the other gain only: that law serves both
        for h in gains(table):
            pts = pts or frequency_points(table, h, field)
    return geometric_law([(TABLES[table][0][0], 1.0)] + list(pts.items()), f)


def q_law(table, q, field):
    if q is None:
        return 1.0
    source = Q_SIBLING.get(table, table)
    f0, q0 = TABLES[source][0][0], first_q(source)
    pts = [(q0, 1.0)]
    for rev in REVISIONS:
        for g in gains(source):
            base = measured(source, rev, f0, q0, g)
            for other in TABLES[source][2][1:]:
                row = measured(source, rev, f0, other, g)
                if base and row and base[field] != 0.0:
                    pts.append((other, row[field] / base[field]))
    return geometric_law(pts, q)


def value(table, rev, f, q, g_signed, field):
    g = abs(g_signed)
    if field == 3 and table != "highBell":
        return 0.0
    row = measured(table, rev, f, q, g)
    if row:
        return row[field]
    for index, v in PARTIAL.get((table, rev, f, q, g), ()):
        if index == field:
            return v
    return anchor(table, rev, g, field) * frequency_law(table, f, g, field) * q_law(table, q, field)


def rows(table, rev):
    freqs, gain_grid, q_grid = TABLES[table]
    out = []
    for f in freqs:
        for q in (q_grid or [None]):
            for g in gain_grid:
                out.append(tuple(value(table, rev, f, q, g, k) for k in range(FIELDS)))
    return out


def main():
    print("// Written by tools/fits/deskstrip_band_fits.py, which states the rule; edit the tool, not this file.")
    print('#include "Core/Deskstrip/DeskstripEqualiser.h"\n')
    print("namespace vantor::deskstrip\n{")
    print("const std::array<RevisionFits, 2> revisionFits { {")
    total = 0
    for rev in REVISIONS:
        print(f"    // {rev}\n    {{")
        for table in TABLES:
            r = rows(table, rev)
            total += len(r) * FIELDS
            print(f"        // {table}\n        {{ {{")
            for v in r:
                print("            { " + ", ".join(f"{x:.6g}" for x in v) + " },")
            print("        } },")
        print("    },")
    print("} };")
    print("} // namespace vantor::deskstrip")
    assert total == 2 * 476, total


if __name__ == "__main__":
    main()
