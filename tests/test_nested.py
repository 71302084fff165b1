"""Nested data across the middleware: values taken out of events, loans and unions keep what
they need alive, and a setup element carries its device by shared reference."""
import gc
import threading

import pytest

import ModDovra
from conftest import SECOND, Topic

D = ModDovra.Dovra


@pytest.fixture
def axes(factory, uri, qos):
    return Topic(D.MAxisDevice, factory, uri, qos)


def test_nested_values_taken_in_a_handler_outlive_it(axes):
    """Items and nested values read on a middleware thread stay usable once the event, the
    subscription, the subscriber and the publisher are all gone."""
    sub = axes.subscriber()
    taken, done = [], threading.Event()

    def handler(subscriber, event):
        items = event.data.getAxes()
        taken.append((items, items[0].getParams()))
        done.set()

    subscription = D.MAxisDevice.staticSubscribeAsync(sub, axes.filter(), handler)
    pub = axes.publisher()
    device = pub.createDataEntity()
    first = device.getAxes()[0]
    first.setName("x-axis")
    first.getParams().setSpeed(2.5)
    pub.publish(device, SECOND)
    assert done.wait(5)
    del subscription, sub, pub, device, first, handler
    gc.collect()
    ((items, params),) = taken
    assert len(items) == 6 and items[0].getName() == "x-axis"
    assert params.getSpeed() == 2.5 and items[0].getParams() is params


def test_loaned_view_set_as_an_item_keeps_its_loan(factory, uri, qos, pux):
    """A view of a loan put into an array, then the loan closed and every object but the device
    dropped: the item still reads the loaned sample."""
    topic = Topic(D.AxisSetup, factory, uri, qos)
    sub = topic.subscriber()
    pub = topic.publisher()
    sample = pub.createDataEntity()
    sample.setName("loaned")
    pub.publish(sample, SECOND)
    loan = sub.loanedRead()
    device = D.MAxisDevice.staticCreateDataEntity(pux)
    device.setAxes([loan.getData()])
    loan.close()
    del loan, sub, pub, sample
    gc.collect()
    (item,) = device.getAxes()
    assert item.getName() == "loaned" and item.getParams() is not None


def test_setup_element_carries_its_device(factory, uri, qos, pux):
    """A custom device in a union in a setup element: shared while being put together, copied
    whole on publish."""
    custom = D.CustomDevice.staticCreateDataEntity(pux)
    custom.setParameters("gain=3")
    union = D.DeviceUnion.staticCreateDataEntity(pux)
    union.setCustom(custom)
    element = D.SetupElem.staticCreateDataEntity(pux)
    element.setId("slot-1")
    element.setDevice(union)
    custom.setParameters("gain=4")  # the element sees it: nothing was copied
    assert element.getDevice() is union and union.getCustom() is custom
    assert element.getDevice().getCustom().getParameters() == "gain=4"
    assert union.getDiscriminator() == D.CUSTOM == 11

    topic = Topic(D.SetupElem, factory, uri, qos)
    sub = topic.subscriber()
    topic.publisher().publish(element, SECOND)
    custom.setParameters("changed after publish")
    (got,) = sub.read(0)
    device = got.getDevice()
    assert got.getId() == "slot-1" and device is not union
    assert device.getDiscriminator() == D.DeviceType.CUSTOM
    assert device.getCustom().getParameters() == "gain=4"
    del got
    gc.collect()
    assert device.getCustom().getParameters() == "gain=4"
