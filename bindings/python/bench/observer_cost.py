"""The cost of the additional face's observer to a Python host: each pack
and unpack of bench/compare's data sets (the one 512 MiB file; 20,000 small
files in 2,110 folders) is timed through the package (every callback: each
folder and file for the result, each chunk for a progress function) and as
a bare call of the same slot with no observer, alternating, in one process.
The "callbacks" column is the time spent inside the package's callbacks and
in decoding the names after the call, timed directly, over the bare call:
the observer's own cost, which a busy machine's noise in the whole call's
time does not hide. Run by bench/overhead --observer."""

import ctypes
import importlib.machinery
import os
import shutil
import statistics
import sys
import time
import types

import rotpack
from rotpack import _extended as ex

PASSWORD = "bench-password-0123"

# Seconds spent in the package's own work for the observer: inside every
# callback, and decoding the runs of names after the call. Timed directly,
# this is steady where the whole call's time is not on a busy machine.
spent = [0.0]


def timed(function):
    def call(*args):
        start = time.perf_counter()
        try:
            return function(*args)
        finally:
            spent[0] += time.perf_counter() - start

    return call


def instrument():
    from rotpack import codec as codec_module

    make_observer = ex.make_observer

    def make_timed(events, **callbacks):
        return make_observer(events, **{k: timed(f) if f is not None else None
                                        for k, f in callbacks.items()})

    ex.make_observer = make_timed
    gathered = codec_module._Gathered
    gathered._records = timed(gathered._records)


def load_compare(path):
    # bench/compare has no .py suffix: load it by its path.
    loader = importlib.machinery.SourceFileLoader("bench_compare", path)
    module = types.ModuleType(loader.name)
    module.__file__ = path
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
    start, cpu = time.perf_counter(), time.process_time()
    done = codec._extended_face().slots[slot](ctypes.byref(request))
    elapsed, cpu = time.perf_counter() - start, time.process_time() - cpu
    if not done:
        sys.exit("the bare %s failed" % slot)
    return elapsed, cpu


def observed(codec, operation, archive, path):
    calls = [0]

    def progress(done):
        calls[0] += 1

    spent[0] = 0.0
    start, cpu = time.perf_counter(), time.process_time()
    if operation == "pack":
        result = codec.pack(path, archive, PASSWORD, progress=progress)
    else:
        result = codec.unpack(archive, path, PASSWORD, overwrite=True, progress=progress)
    elapsed, cpu = time.perf_counter() - start, time.process_time() - cpu
    return (elapsed, cpu, spent[0]), len(result.files) + len(result.folders) + calls[0]


def main():
    compare, work, sets, runs = sys.argv[1], sys.argv[2], sys.argv[3].split(","), int(sys.argv[4])
    generators = load_compare(compare)
    makers = {"big": ("one 512 MiB file", generators.make_big),
              "small": ("20,000 files of 0-16 KiB in 2,110 folders", generators.make_small)}
    print("observer cost, medians of %d runs (seconds; CPU: the process's, all threads): "
          "bare = the slot with no observer; observed = the package, every callback" % runs)
    print("%-44s %-7s %8s %8s %8s %8s %8s %8s %9s %7s" % (
        "set", "op", "bare", "observed", "change", "bare CPU", "obs CPU", "change",
        "callbacks", "events"))
    instrument()
    with rotpack.Codec() as codec:
        for name in sets:
            label, make = makers[name]
            source = os.path.join(work, name)
            if not os.path.exists(source):
                make(source, 1.0)
            archive = os.path.join(work, name + ".rp")
            for operation, slot in (("pack", "PackEx"), ("unpack", "UnpackEx")):
                times = {"bare": [], "observed": []}
                calls = 0
                for run in range(runs + 1):
                    target = os.path.join(work, name + "-out")
                    pair = {}
                    for kind in (("bare", "observed") if run % 2 == 0 else ("observed", "bare")):
                        shutil.rmtree(target, ignore_errors=True)
                        path = source if operation == "pack" else target
                        if kind == "bare":
                            pair["bare"] = bare(codec, slot, archive, path)
                        else:
                            pair["observed"], calls = observed(codec, operation, archive, path)
                    if run > 0:  # the first run warms the page cache
                        for kind in pair:
                            times[kind].append(pair[kind])
                # Each run times both back to back: the median of the runs'
                # ratios is steadier than the ratio of the medians.
                wall = [o[0] / b[0] for o, b in zip(times["observed"], times["bare"])]
                cpu = [o[1] / b[1] for o, b in zip(times["observed"], times["bare"])]
                # The package's own work for the observer, over the bare call.
                own = [o[2] / b[0] for o, b in zip(times["observed"], times["bare"])]
                print("%-44s %-7s %8.3f %8.3f %+7.2f%% %8.3f %8.3f %+7.2f%% %8.2f%% %7d" % (
                    label, operation,
                    statistics.median(t[0] for t in times["bare"]),
                    statistics.median(t[0] for t in times["observed"]),
                    100 * (statistics.median(wall) - 1),
                    statistics.median(t[1] for t in times["bare"]),
                    statistics.median(t[1] for t in times["observed"]),
                    100 * (statistics.median(cpu) - 1), 100 * statistics.median(own), calls))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
