"""Which znwbmp the tests import: the build tree's (CTest sets PYTHONPATH and ZNWBMP_MODULE), or
with --installed the one installed on the system, with neither variable set."""

import os

import pytest

OVERRIDES = ("PYTHONPATH", "ZNWBMP_MODULE")


def pytest_addoption(parser):
    parser.addoption(
        "--installed",
        action="store_true",
        help="test the installed package; PYTHONPATH and ZNWBMP_MODULE must not be set",
    )


def pytest_configure(config):
    if config.getoption("--installed"):
        for name in OVERRIDES:
            if os.environ.get(name):
                raise pytest.UsageError(f"--installed tests the installed package: unset {name}")


@pytest.fixture(scope="session")
def installed(request):
    return request.config.getoption("--installed")
