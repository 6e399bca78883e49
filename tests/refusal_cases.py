"""The rows of refusal_cases.tsv, for the tests written in Python: the files every host refuses or
finds cut short, and what it says. The table's header says what each field holds."""

import os
from typing import NamedTuple, Optional

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "refusal_cases.tsv")


class Case(NamedTuple):
    name: str
    data: bytes
    kind: str  # cut, other-type, refused or cut-rows
    reason: Optional[str]  # None for cut-rows, whose header is accepted
    message: str
    decided: Optional[int]  # None: refused only once the file has ended


def cases(*kinds):
    """Every row, in the table's order, or the rows of the kinds named."""
    rows = []
    with open(TABLE, encoding="utf-8") as table:
        for line in table.read().splitlines():
            if line and not line.startswith("#"):
                name, data, kind, reason, message, decided = line.split("\t")
                rows.append(Case(name, bytes.fromhex("" if data == "-" else data), kind,
                                 None if reason == "-" else reason, message,
                                 None if decided == "-" else int(decided)))
    assert rows, TABLE
    return [row for row in rows if not kinds or row.kind in kinds]


def params(*kinds):
    """The rows as pytest parameters of one argument each, named by the rows' names."""
    import pytest

    return [pytest.param(row, id=row.name) for row in cases(*kinds)]


def message(name):
    """The message of the row called `name`."""
    return next(row.message for row in cases() if row.name == name)
