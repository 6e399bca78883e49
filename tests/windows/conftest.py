"""The release files test_wic.py tests; the caller sets Wine up (WINEPREFIX and the rest) and
ZN_ROOT names the checkout."""


def pytest_addoption(parser):
    group = parser.getgroup("windows", "the Windows release's tests under Wine")
    group.addoption("--archive", required=True, help="the release archive (.zip)")
    group.addoption("--client", required=True, help="wic_client.exe")
    group.addoption("--triplet", required=True,
                    help="the archive's target: i686-w64-mingw32 or x86_64-w64-mingw32")
