"""The release files the Windows tests test; the caller sets Wine up (WINEPREFIX and the rest) and
ZN_ROOT names the checkout."""


def pytest_addoption(parser):
    group = parser.getgroup("windows", "the Windows release's tests under Wine")
    group.addoption("--archive", required=True, help="the release archive (.zip)")
    group.addoption("--client", help="wic_client.exe (test_wic.py, test_installer.py)")
    group.addoption("--triplet",
                    help="the archive's target: i686-w64-mingw32 or x86_64-w64-mingw32 "
                         "(test_wic.py, test_release.py)")
    group.addoption("--preset", help="the preset that built the archive (test_rebuild.py)")
