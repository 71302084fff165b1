"""One event from publisher to a Python callable, end to end, for each status topic type."""
import threading

import pytest

import ModDovra
from conftest import SECOND

D = ModDovra.Dovra

# type, (setter, value) making the sample, getter reading it back
ROADS = [
    ("ShutterTopicUnion", ("setErrorMsg", "jammed"), "getErrorMsg"),
    ("LampTopicUnion", ("setTimeLeft", 2 ** 32 - 1), "getTimeLeft"),
    ("SensorTopicUnion", ("setSubstate", -7), "getSubstate"),
    ("MotorPositionTopic", ("setEnc", 12.5), "getEnc"),
]


@pytest.mark.parametrize("name,setter,getter", ROADS, ids=[r[0] for r in ROADS])
def test_road_of_one_event(factory, uri, qos, name, setter, getter):
    cls = getattr(D, name)
    subscriber = cls.staticGetSubscriber(factory, uri, qos, {"app.role": "monitor"})
    assert type(subscriber) is getattr(D, name + "Subscriber")
    kind, library, type_name, where, properties = factory.getPux(uri).creations()[-1]
    assert (kind, library, type_name, where) == ("subscriber", "dovra", name, str(uri))
    assert properties["app.role"] == "monitor"

    arrived = threading.Event()
    got = {}

    def handler(sub, event):
        got["subscriber"] = sub
        got["event_type"] = type(event)
        got["value"] = getattr(event.data, getter)()
        arrived.set()

    subscription = cls.staticSubscribeAsync(subscriber, cls.staticGetDataEventFilter(), handler)
    publisher = cls.staticGetPublisher(factory, uri, qos, {})
    sample = publisher.createDataEntity()
    getattr(sample, setter[0])(setter[1])
    publisher.publish(sample, SECOND)
    assert arrived.wait(5)
    assert got == {"subscriber": subscriber, "event_type": getattr(D, name + "DataEvent"), "value": setter[1]}
    assert got["subscriber"] is subscriber
    del subscription
