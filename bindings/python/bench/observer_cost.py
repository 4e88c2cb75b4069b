"""The cost of the additional face's observer to a Python host: each pack
and unpack of bench/compare's data sets (the one 512 MiB file; 20,000 small
files in 2,110 folders) is timed through the package (every callback: each
folder and file for the result, each chunk for a progress function) and as
a bare call of the same slot with no observer, alternating, in one process.
Run by bench/overhead --observer."""

import ctypes
import importlib.machinery
import importlib.util
import os
import shutil
import statistics
import sys
import time

import rotpack
from rotpack import _extended as ex

PASSWORD = "bench-password-0123"


def load_compare(path):
    loader = importlib.machinery.SourceFileLoader("bench_compare", path)
    spec = importlib.util.spec_from_loader("bench_compare", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def bare(codec, slot, archive, path):
    """The slot with no observer at all: what a host that wants none pays."""
    request = ex.Request()
    request.size = ctypes.sizeof(ex.Request)
    request.flags = ex.FLAG_QUIET | ex.FLAG_REPLACE
    request.archivePath = os.fsencode(archive)
    request.path = os.fsencode(path)
    request.password = PASSWORD.encode()
    request.jobs = 1
    start = time.perf_counter()
    done = codec._extended_face().slots[slot](ctypes.byref(request))
    elapsed = time.perf_counter() - start
    if not done:
        sys.exit("the bare %s failed" % slot)
    return elapsed


def observed(codec, operation, archive, path):
    calls = [0]

    def progress(done):
        calls[0] += 1

    start = time.perf_counter()
    if operation == "pack":
        result = codec.pack(path, archive, PASSWORD, progress=progress)
    else:
        result = codec.unpack(archive, path, PASSWORD, overwrite=True, progress=progress)
    elapsed = time.perf_counter() - start
    return elapsed, len(result.files) + len(result.folders) + calls[0]


def main():
    compare, work, sets, runs = sys.argv[1], sys.argv[2], sys.argv[3].split(","), int(sys.argv[4])
    generators = load_compare(compare)
    makers = {"big": ("one 512 MiB file", generators.make_big),
              "small": ("20,000 files of 0-16 KiB in 2,110 folders", generators.make_small)}
    print("observer cost, medians of %d runs (seconds): bare = the slot with no observer; "
          "observed = the package, every callback" % runs)
    print("%-44s %-7s %9s %9s %9s %9s" % ("set", "op", "bare", "observed", "change", "calls"))
    with rotpack.Codec() as codec:
        for name in sets:
            label, make = makers[name]
            source = os.path.join(work, name)
            if not os.path.exists(source):
                make(source, 1.0)
            archive = os.path.join(work, name + ".rp")
            for operation, slot in (("pack", "PackEx"), ("unpack", "UnpackEx")):
                bare_times, observed_times, ratios, calls = [], [], [], 0
                for run in range(runs + 1):
                    target = os.path.join(work, name + "-out")
                    pair = []
                    for kind in (("bare", "observed") if run % 2 == 0 else ("observed", "bare")):
                        shutil.rmtree(target, ignore_errors=True)
                        path = source if operation == "pack" else target
                        if kind == "bare":
                            pair.append(("bare", bare(codec, slot, archive, path)))
                        else:
                            seconds, calls = observed(codec, operation, archive, path)
                            pair.append(("observed", seconds))
                    times = dict(pair)
                    if run > 0:  # the first run warms the page cache
                        bare_times.append(times["bare"])
                        observed_times.append(times["observed"])
                        ratios.append(times["observed"] / times["bare"])
                print("%-44s %-7s %9.3f %9.3f %+8.2f%% %9d" % (
                    label, operation, statistics.median(bare_times),
                    statistics.median(observed_times), 100 * (statistics.median(ratios) - 1),
                    calls))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
