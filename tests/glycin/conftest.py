"""Which glycin loader test_glycin.py tests: with --unsandboxed, the build tree's, run without
glycin's sandbox; else the one installed under /usr, inside glycin's sandbox. With --time it
measures instead."""


def pytest_addoption(parser):
    group = parser.getgroup("glycin", "the glycin loader's tests")
    group.addoption("--client", required=True, help="glycin_client, built on glycin's C library")
    group.addoption("--make", required=True, help="make_test_wbmp")
    group.addoption("--sample", required=True, help="samples/hello.wbmp")
    group.addoption("--unsandboxed", nargs=3, metavar=("LOADER", "MODULE", "CONF"),
                    help="run LOADER with the module MODULE, from a conf folder of its own made "
                         "from the build's conf file CONF, without glycin's sandbox")
    group.addoption("--time", nargs=2, type=int, metavar=("SIDE", "ROUNDS"),
                    help="test nothing: time one SIDE x SIDE image through glycin, sandboxed, with "
                         "the installed WBMP loader and with glycin's PNG loader, ROUNDS times")
