"""Times Image.open(...).load() of an 8,000 x 8,000 image as WBMP (through znwbmp.pillow) and as
PBM (Pillow's own reader), both made by netpbm from the same random bits, each run in a fresh
interpreter, in alternating rounds. Prints the median wall time of each, the median of their
ratio round by round, and each one's peak resident size, also counted from the resident size
the interpreter had once Pillow (and the plugin) were imported; and the median time of
`import znwbmp.pillow` (after Pillow's Image), beside that of Image.init(), which loads all of
Pillow's plugins as its first open of a format beyond its five most common ones does.

Run it with the package importable, e.g. from the build tree:
  PYTHONPATH=build/main/python ZNWBMP_MODULE=build/main/znwbmp.so /usr/bin/python3 python/measure_pillow.py
"""

import os
import random
import statistics
import subprocess
import sys
import tempfile

SIDE = 8000
ROUNDS = int(os.environ.get("ROUNDS", "9"))

# The peak resident size of the child's own memory (VmHWM, in KiB): getrusage's would also count
# the parent's, which a child started with vfork shares until it runs the interpreter.
CHILD = """
import sys, time
def peak():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
from PIL import Image
start = time.perf_counter()
if sys.argv[1].endswith(".wbmp"):
    import znwbmp.pillow
import_seconds = time.perf_counter() - start
imported = peak()
start = time.perf_counter()
with Image.open(sys.argv[1]) as image:
    image.load()
    seconds = time.perf_counter() - start
    assert image.mode == "1" and image.size == (%d, %d), (image.mode, image.size)
peak_size = peak()
start = time.perf_counter()
Image.init()
print(seconds, imported, peak_size, import_seconds, time.perf_counter() - start)
""" % (SIDE, SIDE)


def run(path):
    out = subprocess.run([sys.executable, "-c", CHILD, path], capture_output=True, text=True,
                         check=True).stdout.split()
    seconds, imported, peak = float(out[0]), int(out[1]), int(out[2])
    return seconds, imported / 1024, peak / 1024, float(out[3]), float(out[4])  # KiB to MiB


def main():
    with tempfile.TemporaryDirectory() as folder:
        pbm = os.path.join(folder, "image.pbm")
        wbmp = os.path.join(folder, "image.wbmp")
        rng = random.Random(8000)
        with open(pbm, "wb") as file:
            file.write(b"P4\n%d %d\n" % (SIDE, SIDE) + rng.randbytes((SIDE + 7) // 8 * SIDE))
        with open(pbm, "rb") as source, open(wbmp, "wb") as target:
            subprocess.run(["pbmtowbmp"], stdin=source, stdout=target, check=True)
        same = subprocess.run(
            [sys.executable, "-c",
             "import sys; from PIL import Image; import znwbmp.pillow; "
             "sys.exit(Image.open(sys.argv[1]).tobytes() != Image.open(sys.argv[2]).tobytes())",
             wbmp, pbm])
        if same.returncode != 0:
            sys.exit("the WBMP and the PBM do not open to the same pixels")

        results = {"WBMP": [], "PBM": []}
        for _ in range(ROUNDS):
            results["WBMP"].append(run(wbmp))
            results["PBM"].append(run(pbm))
        ratios = [w[0] / p[0] for w, p in zip(results["WBMP"], results["PBM"])]
        decoded = SIDE * SIDE / 2**20
        print(f"{SIDE} x {SIDE}, {ROUNDS} rounds; decoded image {decoded:.1f} MiB (one byte a pixel)")
        print("| reader | median load | x Pillow PBM | peak RSS | peak RSS over the imports |")
        print("|---|---:|---:|---:|---:|")
        for name, label in (("WBMP", "znwbmp.pillow (WBMP)"), ("PBM", "Pillow's PBM reader")):
            rows = results[name]
            ratio = statistics.median(ratios) if name == "WBMP" else 1.0
            peak = max(r[2] for r in rows)
            over = max(r[2] - r[1] for r in rows)
            print(f"| {label} | {statistics.median(r[0] for r in rows) * 1000:.0f} ms | "
                  f"{ratio:.2f} | {peak:.1f} MiB | {over:.1f} MiB |")
        imports = statistics.median(r[3] for r in results["WBMP"]) * 1000
        init = statistics.median(r[4] for r in results["PBM"]) * 1000
        print(f"import znwbmp.pillow: {imports:.1f} ms; Pillow's Image.init(): {init:.1f} ms")


if __name__ == "__main__":
    main()
