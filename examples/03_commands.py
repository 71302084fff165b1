"""Commands: a Python program serves AppCmds, and clients call it, waiting or through futures."""
import concurrent.futures
import datetime
import threading

import ModDovra
import rivederu

Dovra = ModDovra.Dovra
AppCmds = Dovra.AppCmds
factory = rivederu.ZebFactory()


class Instrument:
    """Answers at once: each method returns the reply text."""

    def __init__(self):
        self.simulated = set()

    def Recover(self):
        return "recovered"

    def DevNames(self):
        return "shutter1,lamp1,motor1"

    def Simulate(self, devices):
        self.simulated.update(devices)
        return "simulating " + ",".join(sorted(self.simulated))

    def Open(self, device):
        if device not in self.simulated:
            raise Dovra.ExceptionErr("%s is not simulated" % device, 17)
        return device + " open"


class SlowInstrument:
    """Answers later: each method returns a future, completed by a worker pool."""

    def __init__(self):
        self.pool = concurrent.futures.ThreadPoolExecutor(2)

    def DevStatus(self, devices):
        return self.pool.submit(lambda: ";".join("%s=OK" % d for d in devices))


# A client can exist before the server: it is told when the service comes.
reply_time = rivederu.RrQosList()
reply_time.append(rivederu.ReplyTimeQos(datetime.timedelta(seconds=2)))
client = AppCmds.AppCmdsSync.staticGetClient(factory, rivederu.Uri("loop://demo/cmds/Instrument"), reply_time, {})
connected = threading.Event()
registration = client.registerConnectionListener(lambda up: up and connected.set())
connecting = client.asyncConnect()

server = rivederu.Server(factory, rivederu.Uri("loop://demo/cmds"))
AppCmds.AppCmdsSyncService.registerService(server, "Instrument", Instrument())
AppCmds.AppCmdsAsyncService.registerService(server, "SlowInstrument", SlowInstrument())

connecting.get()
print("connected:", connected.wait(2))
print("Recover   ->", client.Recover())
print("DevNames  ->", client.DevNames())
print("Simulate  ->", client.Simulate(["shutter1", "lamp1"]))
print("Open      ->", client.Open("shutter1"))
try:
    client.Open("motor1")
except Dovra.ExceptionErr as err:
    print("Open      -> ExceptionErr:", err.getDesc(), "| code", err.getCode())

slow = AppCmds.AppCmdsAsync.staticGetClient(factory, rivederu.Uri("loop://demo/cmds/SlowInstrument"), reply_time, {})
futures = [slow.DevStatus(["motor%d" % i, "lamp%d" % i]) for i in range(3)]
print("DevStatus ->", [f.get() for f in futures])
print("service:", client.serviceDescription().splitlines()[1])

del registration
server.close()
try:
    client.Recover()
except rivederu.TimeoutException as err:
    print("after close:", err)
