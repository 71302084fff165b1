"""Publish/subscribe through ModDovra, measured.

(a) publish, then poll into a Python handler, per sample, through the module;
(b) the same pipeline driven from C++ on the middleware alone;
(c) asynchronous delivery rate to a Python callable;
(d) one getter and one setter call next to pure-Python methods doing the same, called the same way:
    bound once, and looked up on the object at each call;
(e) resident memory before and after 10^6 samples published and delivered.
"""
import datetime
import gc
import os
import subprocess
import sys
import threading
import time
import timeit

import ModDovra
import rivederu

D = ModDovra.Dovra
T = D.MotorPositionTopic
SECOND = datetime.timedelta(seconds=1)
NO_WAIT = datetime.timedelta(0)
BATCH = 50  # within the default history of 64: no sample is dropped


def endpoints(name):
    f, q = rivederu.ZebFactory(), rivederu.PsQosList()
    uri = rivederu.Uri("loop://bench/" + name)
    return T.staticGetSubscriber(f, uri, q, {}), T.staticGetPublisher(f, uri, q, {})


def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])


class PollPipeline:
    """A publisher and a subscriber whose polled handler counts what it receives."""

    def __init__(self, name):
        self.sub, self.pub = endpoints(name)
        self.count = 0

        def handler(subscriber, event):
            self.count += 1

        self.subscription = T.staticSubscribe(self.sub, T.staticGetDataEventFilter(), handler)
        self.sample = self.pub.createDataEntity()
        self.sample.setName("m")

    def close(self):
        """Ends the pipeline, so that later rounds publish to no reader of this one. Nothing else
        would end it: the handler refers back to the pipeline, and a subscription is not collected."""
        self.subscription = None  # dropped, it ends the subscription
        self.sub.close()
        self.pub.close()

    def run(self, samples):
        x, publish, poll = self.sample, self.pub.publish, self.sub.poll
        for i in range(0, samples, BATCH):
            for j in range(BATCH):
                publish(x, SECOND)
            poll(0, NO_WAIT)


def publish_poll(samples):
    pipeline = PollPipeline("poll")
    try:
        start = time.perf_counter()
        pipeline.run(samples)
        return (time.perf_counter() - start) / samples * 1e9
    finally:
        pipeline.close()


def native_publish_poll(samples):
    here = os.path.dirname(os.path.abspath(ModDovra.__file__))
    program = os.path.join(os.path.dirname(here), "bin", "pubsub_native")
    out = subprocess.run([program, str(samples)], capture_output=True, text=True, check=True)
    return float(out.stdout)


def async_rate(samples):
    sub, pub = endpoints("async")
    q = rivederu.PsQosList()
    q.append(rivederu.HistoryQos(samples))
    sub = T.staticGetSubscriber(rivederu.ZebFactory(), rivederu.Uri("loop://bench/async"), q, {})
    done = threading.Event()
    count = [0]

    def handler(subscriber, event):
        count[0] += 1
        if count[0] == samples:
            done.set()

    subscription = T.staticSubscribeAsync(sub, T.staticGetDataEventFilter(), handler)
    x = pub.createDataEntity()
    start = time.perf_counter()
    for i in range(samples):
        pub.publish(x, SECOND)
    done.wait(60)
    elapsed = time.perf_counter() - start
    del subscription
    return count[0] / elapsed


class Plain:
    def __init__(self):
        self.uu = 1.0

    def getUu(self):
        return self.uu

    def setUu(self, value):
        self.uu = value


def accessor_costs():
    """(getter, pure-Python getter, setter, pure-Python setter) in ns per call, each bound once; then
    (setter, pure-Python setter) looked up on the object at each call."""
    x = T.staticCreateDataEntity(rivederu.ZebFactory().getPux(rivederu.Uri("loop://bench/x")))
    p = Plain()
    n = 1_000_000

    def ns(call):
        return min(timeit.repeat(call, number=n, repeat=5)) / n * 1e9

    lam = ns(lambda: None)
    get, plain_get = ns(x.getUu), ns(p.getUu)
    set_, plain_set = x.setUu, p.setUu
    bound = (ns(lambda: set_(2.0)) - lam, ns(lambda: plain_set(2.0)) - lam)
    looked_up = (ns(lambda: x.setUu(2.0)) - lam, ns(lambda: p.setUu(2.0)) - lam)
    return (get, plain_get) + bound, looked_up


def memory(samples):
    pipeline = PollPipeline("memory")
    try:
        pipeline.run(100_000)  # warm-up
        gc.collect()
        before = rss_kib()
        pipeline.run(samples)
        gc.collect()
        return before, rss_kib(), pipeline.count
    finally:
        pipeline.close()


def main():
    samples = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    # Alternate the two pipelines and keep each one's best round: what other work on the
    # machine adds is noise, not cost.
    a, b = float("inf"), float("inf")
    for _ in range(5):
        a = min(a, publish_poll(samples))
        b = min(b, native_publish_poll(samples))
    print("(a) publish + poll into a Python handler: %8.1f ns/sample" % a)
    print("(b) the same from C++ on the middleware:  %8.1f ns/sample" % b)
    print("    ratio (a)/(b): %.2f (target at most 3)" % (a / b))
    print("(c) async delivery to a Python callable:   %8.0f samples/s" % async_rate(samples))
    (get, plain_get, set_, plain_set), (set_looked_up, plain_looked_up) = accessor_costs()
    print("(d) getter %.1f ns, pure-Python getter %.1f ns: getter/plain %.2f (target at most 2)"
          % (get, plain_get, get / plain_get))
    print("    setter %.1f ns, pure-Python setter %.1f ns: setter/plain %.2f (target at most 2)"
          % (set_, plain_set, set_ / plain_set))
    print("    looked up at each call: setter %.1f ns, pure-Python setter %.1f ns: %.2f (a method of pybind11's"
          " kind makes a bound method at each look-up, as every method of pybind11 does)"
          % (set_looked_up, plain_looked_up, set_looked_up / plain_looked_up))
    before, after, delivered = memory(1_000_000)
    print("(e) resident memory %d KiB before, %d KiB after 10^6 samples (%d delivered): %+d KiB"
          % (before, after, delivered, after - before))


if __name__ == "__main__":
    main()
