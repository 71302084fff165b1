"""Round trips into a Python implementation of AppCmds, next to a thread pool doing the same.

Prints the rate of: a synchronous command answered by a Python method; an asynchronous command
whose future is waited on; and the same Python function submitted to a ThreadPoolExecutor and
waited on. Each figure is the median of several interleaved rounds.
"""
import concurrent.futures
import statistics
import sys
import time

import ModDovra
import rivederu

ROUNDS = 7
CALLS = 20000
AppCmds = ModDovra.Dovra.AppCmds


def reply():
    return "ok"


class Impl:
    Recover = staticmethod(reply)


def rate(call, calls=CALLS):
    start = time.perf_counter()
    for _ in range(calls):
        call()
    return calls / (time.perf_counter() - start)


def main():
    factory = rivederu.ZebFactory()
    server = rivederu.Server(factory, rivederu.Uri("loop://bench/cmds"))
    AppCmds.AppCmdsSyncService.registerService(server, "AppCmds", Impl())
    address = rivederu.Uri("loop://bench/cmds/AppCmds")
    sync = AppCmds.AppCmdsSync.staticGetClient(factory, address, rivederu.RrQosList(), {})
    asynchronous = AppCmds.AppCmdsAsync.staticGetClient(factory, address, rivederu.RrQosList(), {})
    pool = concurrent.futures.ThreadPoolExecutor(4)
    ways = {
        "sync command": sync.Recover,
        "async command, waited on": lambda: asynchronous.Recover().get(),
        "thread pool, waited on": lambda: pool.submit(reply).result(),
    }
    for call in ways.values():  # warm up: threads started, caches filled
        rate(call, 2000)
    rates = {name: [] for name in ways}
    for _ in range(ROUNDS):
        for name, call in ways.items():
            rates[name].append(rate(call))
    pool.shutdown()
    server.close()
    base = statistics.median(rates["thread pool, waited on"])
    print("round trips per second (median of %d rounds of %d calls)" % (ROUNDS, CALLS))
    for name, measured in rates.items():
        median = statistics.median(measured)
        print("  %-26s %8.0f   %.2f x thread pool   (rounds %s)"
              % (name, median, median / base, ", ".join("%.0f" % r for r in measured)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
