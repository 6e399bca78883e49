"""tests/refusal_cases.tsv for the Python tests: the files every host refuses or finds cut short,
and what it says. The table is the one place its texts are spelled; tests take them from here."""

import re
from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional

TABLE = Path(__file__).resolve().parent / "refusal_cases.tsv"


@dataclass(frozen=True)
class RefusalCase:
    name: str  # what the case is, also its test id
    data: bytes  # the file
    kind: str  # cut, other-type, refused or cut-rows
    reason: Optional[str]  # why the header is refused (None for cut-rows)
    message: str  # what the user is told
    decided: Optional[int]  # bytes taken when a one-at-a-time reader refuses (None: at the end)


def cases() -> List[RefusalCase]:
    """Every row of the table, in its order."""
    rows = []
    for line in TABLE.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        name, hex_bytes, kind, reason, message, decided = line.split("\t")
        rows.append(
            RefusalCase(
                name=name,
                data=b"" if hex_bytes == "-" else bytes.fromhex(hex_bytes),
                kind=kind,
                reason=None if reason == "-" else reason,
                message=message,
                decided=None if decided == "-" else int(decided),
            )
        )
    if not rows:
        raise ValueError(f"no cases in {TABLE}")
    return rows


def case(name: str) -> RefusalCase:
    """The row called name."""
    for row in cases():
        if row.name == name:
            return row
    raise KeyError(f"{TABLE.name} has no case {name!r}")


def truncated(row: int, rows: int) -> str:
    """The message for a file whose rows end in row `row` of `rows`, worded as the table's cut-rows
    cases word it."""
    template = next(c.message for c in cases() if c.kind == "cut-rows")
    return re.sub(r"\d+(\D+)\d+$", rf"{row}\g<1>{rows}", template)
