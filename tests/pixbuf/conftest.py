"""Which loader test_pixbuf.py tests: the build tree's, named by the options CTest passes, or with
--installed the loader, module and thumbnailer entry installed on the machine."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))


def pytest_addoption(parser):
    group = parser.getgroup("pixbuf", "the gdk-pixbuf loader's tests")
    group.addoption("--installed", action="store_true",
                    help="test the installed loader; set no environment variable")
    group.addoption("--time", action="store_true",
                    help="measure an 8,000 x 8,000 image beside gdk-pixbuf's PNM loader, test nothing")
    group.addoption("--loader", help="the built loader")
    group.addoption("--module", help="the built module")
    group.addoption("--probe-module", help="the module's probe build")
    group.addoption("--query-loaders", help="gdk-pixbuf-query-loaders")
    group.addoption("--stock-loaders", help="the folder of gdk-pixbuf's own loaders")
    group.addoption("--thumbnailer-entry", default="/usr/share/thumbnailers/wbmp.thumbnailer")
    group.addoption("--sample", default=os.path.join(HERE, "..", "..", "samples", "hello.wbmp"))
