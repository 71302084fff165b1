"""Status topics: a shutter publishes its state, a monitor follows it three ways."""
import datetime
import threading

import ModDovra
import rivederu

D = ModDovra.Dovra
Shutter, Motor = D.ShutterTopicUnion, D.MotorPositionTopic
SECOND = datetime.timedelta(seconds=1)

factory, qos = rivederu.ZebFactory(), rivederu.PsQosList()
status = rivederu.Uri("loop://lab/shutter1/status")

# The monitor: a subscriber, a callback on the middleware's threads, and a polled callback.
monitor = Shutter.staticGetSubscriber(factory, status, qos, {})
everything = Shutter.staticGetDataEventFilter()
seen = threading.Event()
received = []


def on_status(subscriber, event):
    sample = event.data
    branch = sample.getDiscriminator()
    value = {D.SHUTTER_STATE: sample.getState, D.SHUTTER_LOCAL: sample.getLocal,
             D.SHUTTER_ERROR_MSG: sample.getErrorMsg}.get(branch, sample.getSubstate)()
    received.append((branch.name, value))
    if len(received) == 3:
        seen.set()


live = Shutter.staticSubscribeAsync(monitor, everything, on_status)
polled = Shutter.staticSubscribe(monitor, everything, lambda subscriber, event: print("  polled:", event.event.name))

# The shutter: a union carries one branch at a time.
shutter = Shutter.staticGetPublisher(factory, status, qos, {"loop.instance": "shutter1"})
sample = shutter.createDataEntity()
sample.setState(int(D.CLOSE))
shutter.publish(sample, SECOND)
sample.setLocal(True)
shutter.publish(sample, SECOND)
sample.setErrorMsg("limit switch not reached")
shutter.publishWithTimestamp(1700000000.0, sample, SECOND)

seen.wait(5)
print("asynchronous callback saw:", received)
print("poll delivered", monitor.poll(0, datetime.timedelta(milliseconds=100)), "events")
print("history read:", [s.getDiscriminator().name for s in monitor.read(0)])

# A keyed topic: the most recent position of every motor.
positions = rivederu.Uri("loop://lab/motors/position")
latest = Motor.staticGetMrvSubscriber(factory, positions, qos, {})
mover = Motor.staticGetPublisher(factory, positions, qos, {})
for name, uu in [("m1", 1.0), ("m2", 5.0), ("m1", 1.5)]:
    p = mover.createDataEntity()
    p.setName(name)
    p.setUu(uu)
    mover.publish(p, SECOND)
print("most recent positions:", sorted((p.getName(), p.getUu()) for p in latest.readMostRecent(SECOND)))

# Data access: store and fetch one instance by key.
store = rivederu.DataAccessClient(factory, rivederu.Uri("loop://lab/config"))
m = Motor.staticCreateDataEntityDa(store)
m.setName("m1")
m.setEnc(1234.0)
m._internalWriteDa(store)
fetched, info = m.cloneKey(), rivederu.SampleInfo()
fetched._internalReadDa(store, info)
print("data access read m1: enc =", fetched.getEnc(), "valid =", info.valid)
